/*
 * Runs an awaitable as a coroutine of its own on the loop and records how it ended. create()
 * spawns the body through runBody(), and the completion handler passes the outcome to finish(),
 * which sets the state, runs the done callbacks and then wakes the waiters. cancel() only requests
 * the end; the outcome still arrives through finish(). The state has no lock and belongs to the
 * loop's thread.
 */
#include "framework/async/Task.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/detail/AsyncWait.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace asio = boost::asio;

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Task");
    return *logger;
}
}  // namespace

namespace framework {

struct Task::Private {
    asio::cancellation_signal signal;
    std::vector<detail::PendingWaitPtr> waiters;
};

Task::Task(Loop& loop, std::string name)
    : loop_(loop), name_(std::move(name)), p_(std::make_unique<Private>()) {}

Task::~Task() = default;

namespace {

// The task parameter keeps alive the object that cancelRequested points into for as long as this
// frame exists.
asio::awaitable<void> runBody(std::shared_ptr<Task> task, bool* cancelRequested,
                              asio::awaitable<void> body) {
    // Always start on a later turn of the loop, never inside the creating call.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // A task cancelled before its first turn never enters the body; throwing the error asio uses
    // for cancellation lets finish() record it as cancelled.
    if (*cancelRequested) throw boost::system::system_error(asio::error::operation_aborted);
    (void)task;
    co_await std::move(body);
}

}  // namespace

std::shared_ptr<Task> Task::create(Loop& loop, asio::awaitable<void> body, std::string name) {
    std::shared_ptr<Task> task(new Task(loop, std::move(name)));
    // Starting is separate from construction because shared_from_this() needs an owning shared_ptr
    // to exist first.
    task->start(std::move(body));
    return task;
}

void Task::start(asio::awaitable<void> body) {
    started_ = true;
    auto self = shared_from_this();
    // The frame and the completion handler both hold the task, so it runs to its end even if the
    // creator drops its pointer.
    asio::co_spawn(loop_.executor(), runBody(self, &cancelRequested_, std::move(body)),
                   asio::bind_cancellation_slot(
                       p_->signal.slot(), [self](std::exception_ptr e) { self->finish(e); }));
}

bool isCancellation(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
        return se.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void Task::finish(std::exception_ptr e) {
    done_ = true;
    // An aborted operation counts as cancellation only after cancel() was called; otherwise it is
    // kept as a failure, as is a different error thrown after cancel().
    if (e && cancelRequested_ && isCancellation(e)) {
        cancelled_ = true;
    } else {
        exception_ = e;
    }
    // With done_ already true, a callback added from within a callback is posted rather than
    // appended to the list being walked.
    auto callbacks = std::move(doneCallbacks_);
    doneCallbacks_.clear();
    for (auto& cb : callbacks) {
        try {
            cb(*this);
        } catch (const std::exception& ex) {
            logError(frameworkLog(), "Completion handler of task '{}' failed: {}", name_, ex.what());
        } catch (...) {
            logError(frameworkLog(), "Completion handler of task '{}' failed", name_);
        }
    }
    // Moved out before completing, so a cancel hook that runs meanwhile searches the emptied
    // member and not the list in this loop.
    auto waiters = std::move(p_->waiters);
    p_->waiters.clear();
    for (auto& w : waiters) w->complete();
}

std::string Task::exceptionText() const {
    return framework::exceptionText(exception_);
}

std::string exceptionText(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

void Task::cancel() {
    if (done_ || cancelRequested_) return;
    cancelRequested_ = true;
    // Emitted from a handler on the loop: asio then forwards the cancellation to the coroutine
    // inline instead of posting a call that would outlive the signal when the task ends and is
    // released first. The handler keeps the task (and its signal) alive meanwhile.
    auto self = shared_from_this();
    asio::post(loop_.executor(), [self] {
        if (!self->done_) self->p_->signal.emit(asio::cancellation_type::terminal);
    });
}

void Task::addDoneCallback(DoneCallback cb) {
    if (done_) {
        auto self = shared_from_this();
        loop_.post([self, cb = std::move(cb)] { cb(*self); });
        return;
    }
    doneCallbacks_.push_back(std::move(cb));
}

// Returns normally even when the task failed, and cancelling the wait leaves the task running. The
// caller must keep the task alive meanwhile, as the wait captures a plain this.
asio::awaitable<void> Task::wait() {
    if (done_) co_return;
    auto op = detail::asyncWait(loop_.executor(), [this](const detail::PendingWaitPtr& p) {
        p_->waiters.push_back(p);
        // A weak pointer, so that the wait's own cancel hook does not keep the wait alive.
        std::weak_ptr<detail::PendingWait> weak = p;
        p->setOnCancel([this, weak] {
            auto& w = p_->waiters;
            for (auto it = w.begin(); it != w.end(); ++it) {
                if (it->get() == weak.lock().get()) {
                    w.erase(it);
                    break;
                }
            }
        });
    });
    co_await std::move(op);
}

}  // namespace framework
