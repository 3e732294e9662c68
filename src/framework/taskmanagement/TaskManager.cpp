/*
 * Wraps each function in a small coroutine (repeating, delayed or immediate), starts it as a Task
 * on the loop and files it in one multimap under its name. Synchronous functions are first lifted
 * into coroutines, so both kinds take the same path. Lookup, cancellation and replacement work on
 * that map, and a done callback removes the entry when its task ends. Callbacks may run after the
 * manager is gone, so they check a shared flag before touching it. Shutdown functions wait in a
 * separate list and become tasks only when shutdown runs.
 */
#include "framework/taskmanagement/TaskManager.hpp"

#include "framework/async/Loop.hpp"

#include <boost/asio/this_coro.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <cmath>

namespace asio = boost::asio;

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("TaskManager");
    return *logger;
}
}  // namespace

namespace framework {

namespace {

void reportError(const std::string& text) { frameworkLog().error(std::string_view(text)); }

// Runs `call` every `interval` seconds on the ideal grid start + k * interval; a call that
// overruns skips the ticks it missed. An error in one call is logged and the next call runs.
asio::awaitable<void> periodic(Loop& loop, std::string name, double interval,
                               std::function<asio::awaitable<void>()> call) {
    const double start = loop.monotonic();
    std::uint64_t tick = 0;
    for (;;) {
        try {
            co_await call();
        } catch (const boost::system::system_error& e) {
            // An aborted operation is how cancellation arrives here; swallowed like other errors,
            // it would let the loop carry on after a cancel.
            if (e.code() == asio::error::operation_aborted) throw;
            reportError("Task '" + name + "' failed: " + e.what());
        } catch (const std::exception& e) {
            reportError("Task '" + name + "' failed: " + e.what());
        }
        ++tick;
        double next = start + static_cast<double>(tick) * interval;
        const double now = loop.monotonic();
        // With start 100, interval 10 and a first call that takes 25 seconds, tick 1 gives 110
        // while now is 125; floor(25 / 10) + 1 makes tick 3, so the next call is at 130. Testing
        // the interval keeps a zero out of the division.
        if (next <= now && interval > 0) {
            tick = static_cast<std::uint64_t>(std::floor((now - start) / interval)) + 1;
            next = start + static_cast<double>(tick) * interval;
        }
        co_await loop.sleep(next - now);
    }
}

std::function<asio::awaitable<void>()> lift(TaskManager::SyncFunction fn) {
    return [fn = std::move(fn)]() -> asio::awaitable<void> {
        fn();
        co_return;
    };
}

asio::awaitable<void> delayed(Loop& loop, double delay, std::function<asio::awaitable<void>()> call) {
    co_await loop.sleep(delay);
    co_await call();
}

// Holds `call` in its own frame while it runs: a coroutine lambda reads its captures through the
// closure object, which must therefore outlive the coroutine.
asio::awaitable<void> once(std::function<asio::awaitable<void>()> call) { co_await call(); }

}  // namespace

TaskManager::TaskManager(Loop& loop, std::string name)
    : loop_(loop), name_(std::move(name)), alive_(std::make_shared<bool>(true)) {}

// The flag is cleared before the cancels, so a done callback triggered by them leaves tasks_ alone
// while it is being iterated.
TaskManager::~TaskManager() {
    *alive_ = false;
    for (auto& [name, task] : tasks_) task->cancel();
}

TaskManager::TaskManager(Loop& loop, std::shared_ptr<Logger> logger)
    : TaskManager(loop, logger ? logger->name() : std::string()) {
    logger_ = std::move(logger);
}

void TaskManager::setLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }

void TaskManager::add(const std::string& name, const TaskPtr& task, bool anonymous) {
    if (!anonymous) {
        // A named task replaces an earlier task of the same name.
        auto range = tasks_.equal_range(name);
        // The range includes anonymous and tracked tasks of this name, which are cancelled too. It
        // is walked before the new task is inserted, or that one would be cancelled with them.
        for (auto it = range.first; it != range.second; ++it) it->second->cancel();
    }
    tasks_.emplace(name, task);
    std::weak_ptr<bool> alive = alive_;
    Task* raw = task.get();
    // A replaced task stays in the map until it has really ended, so one name can have several
    // entries and the pointer picks the right one. The lookup uses the task's own name, which must
    // equal the key it was filed under. The raw pointer avoids a task owning itself through its
    // callback.
    task->addDoneCallback([this, alive, raw](Task&) {
        if (alive.expired() || !*alive.lock()) return;
        auto range = tasks_.equal_range(raw->name());
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.get() == raw) {
                tasks_.erase(it);
                break;
            }
        }
    });
}

void TaskManager::registerTask(const std::string& name, SyncFunction fn, TaskOptions options) {
    registerTask(name, AsyncFunction(lift(std::move(fn))), options);
}

void TaskManager::registerTask(const std::string& name, AsyncFunction fn, TaskOptions options) {
    TaskPtr task;
    // If both options are set, the interval wins and the delay is ignored.
    if (options.interval) {
        task = Task::create(loop_, periodic(loop_, name, *options.interval, std::move(fn)), name);
    } else if (options.delay) {
        task = Task::create(loop_, delayed(loop_, *options.delay, std::move(fn)), name);
    } else {
        task = Task::create(loop_, once(std::move(fn)), name);
    }
    task->addDoneCallback([this, alive = std::weak_ptr<bool>(alive_)](Task& t) {
        if (!alive.expired()) logTaskEnd(t);
    });
    add(name, task, false);
}

void TaskManager::registerAnonymousTask(const std::string& name, SyncFunction fn, double delay) {
    registerAnonymousTask(name, AsyncFunction(lift(std::move(fn))), delay);
}

void TaskManager::registerAnonymousTask(const std::string& name, AsyncFunction fn, double delay) {
    TaskPtr task = Task::create(loop_, delayed(loop_, delay, std::move(fn)), name);
    task->addDoneCallback([this, alive = std::weak_ptr<bool>(alive_)](Task& t) {
        if (!alive.expired()) logTaskEnd(t);
    });
    add(name, task, true);
}

void TaskManager::registerShutdownTask(const std::string& name, ShutdownFunction fn) {
    shutdownTasks_.emplace_back(name, std::move(fn));
}

// Filed as anonymous, so tracking a task never cancels others of the same name. Its errors are not
// logged here; that is left to whoever created it.
void TaskManager::trackTask(const TaskPtr& task) {
    if (!task || task->done()) return;
    add(task->name(), task, true);
}

bool TaskManager::isTaskActive(std::string_view name) const {
    auto range = tasks_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        // A task asked to stop makes no further call: it counts as cancelled at once.
        if (!it->second->done() && !it->second->cancelRequested()) return true;
    }
    return false;
}

std::vector<std::string> TaskManager::activeTaskNames() const {
    std::vector<std::string> names;
    for (const auto& [name, task] : tasks_) {
        // The multimap keeps equal names next to each other, so comparing with the last name added
        // is enough to list each once.
        if (!task->done() && (names.empty() || names.back() != name)) names.push_back(name);
    }
    return names;
}

void TaskManager::requestCancel(std::string_view name) {
    // Collected first because a task that ends erases its entry from tasks_, which would
    // invalidate the iterators; the copies also keep the tasks alive.
    std::vector<TaskPtr> victims;
    auto range = tasks_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) victims.push_back(it->second);
    for (auto& t : victims) t->cancel();
}

asio::awaitable<void> TaskManager::cancelTask(std::string name) {
    std::vector<TaskPtr> victims;
    auto range = tasks_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) victims.push_back(it->second);
    for (auto& t : victims) t->cancel();
    // Waiting starts only after every task has been asked to stop, so they wind down side by side.
    // `name` is taken by value because the caller's string might not last across these
    // suspensions.
    for (auto& t : victims) co_await t->wait();
}

asio::awaitable<void> TaskManager::shutdown(const ShutdownExecutionNotificationMsg* message) {
    if (shuttingDown_) co_return;
    // Set before the first suspension, so a second call made while the shutdown tasks are still
    // running returns without starting them again.
    shuttingDown_ = true;
    for (auto& [name, fn] : shutdownTasks_) {
        // The function is a parameter of this coroutine and so lives in its frame; a captured one
        // would be lost with the lambda at the end of the iteration. `message` is passed on as a
        // bare pointer and must stay valid until shutdown completes.
        auto body = [](ShutdownFunction f, const ShutdownExecutionNotificationMsg* m)
            -> asio::awaitable<void> { co_await f(m); };
        TaskPtr task = Task::create(loop_, body(fn, message), name);
        add(name, task, true);
        co_await task->wait();
        if (task->exception()) {
            reportError("Shutdown task '" + name + "' failed: " + task->exceptionText());
        }
    }
}

// The logger is looked up when the task ends, so setLogger also affects tasks already running.
void TaskManager::logTaskEnd(Task& task) {
    if (!task.exception()) return;
    const std::string text = "Task '" + task.name() + "' ended with an error: " + task.exceptionText();
    if (logger_) {
        logger_->error(std::string_view(text));
    } else {
        reportError(text);
    }
}

void handleTaskResultShouldStop(Task& task) {
    if (task.exception()) {
        reportError("Task '" + task.name() + "' ended with an error: " + task.exceptionText());
    }
}

void handleTaskResultEndlessRunning(Task& task) {
    if (task.exception()) {
        reportError("Endless task '" + task.name() +
                 "' ended unexpectedly with an error: " + task.exceptionText());
    } else if (task.cancelled()) {
        logInfo(frameworkLog(), "Endless task '{}' was cancelled", task.name());
    } else {
        reportError("Endless task '" + task.name() + "' ended unexpectedly");
    }
}

void AsyncTaskReferenceHolder::registerTask(const TaskPtr& task) {
    if (!task || task->done()) return;
    auto it = tasks_.insert(tasks_.end(), task);
    // The list outlives none of its tasks' callbacks: the callback only erases its own entry
    // while the holder exists, tracked through a shared flag.
    auto alive = alive_;
    // List iterators survive insertions and removals of other entries, so `it` stays usable until
    // this task ends. The callback shares ownership of the flag and can read it after the holder
    // is destroyed.
    task->addDoneCallback([this, it, alive](Task&) {
        if (*alive) tasks_.erase(it);
    });
}

AsyncTaskReferenceHolder::AsyncTaskReferenceHolder() : alive_(std::make_shared<bool>(true)) {}

AsyncTaskReferenceHolder::~AsyncTaskReferenceHolder() { *alive_ = false; }

}  // namespace framework
