/*
 * Drives handlers and timers from one io_context, with the timers in a map ordered by due time. On
 * a real loop a single steady_timer is armed for the earliest entry, and its handler fires what is
 * due and arms itself again. On a virtual loop advance() walks the same map, moves the clock to
 * each due time and drains the ready handlers in between. A DelayedCall shares its Entry with the
 * map, so cancelling and resetting act on the same record. The timer map and the clock have no
 * lock, so timer calls belong on the loop's thread.
 */
#include "framework/async/Loop.hpp"
#include "framework/async/HandlerObserver.hpp"

#include "framework/async/detail/AsyncWait.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <limits>
#include <optional>
#include <vector>
#include <stdexcept>

namespace asio = boost::asio;

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Loop");
    return *logger;
}
}  // namespace

namespace framework {

// While scheduled is true, due and seq are the entry's key in the timer map and must not change;
// reset() therefore unschedules first.
struct DelayedCall::Entry {
    // Set to null when the loop is destroyed, which turns cancel() on a surviving handle into a
    // no-op.
    Loop* loop = nullptr;
    double due = 0;
    std::uint64_t seq = 0;
    std::function<void()> fn;
    bool scheduled = false;
};

namespace {

// Maps an io_context back to the Loop that owns it.
struct LoopService : asio::execution_context::service {
    static inline asio::execution_context::id id;
    explicit LoopService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
    void shutdown() override {}
    // Stays null for a context that no Loop created, which is how Loop::of() recognises a foreign
    // executor.
    Loop* loop = nullptr;
};

}  // namespace

struct Loop::Impl {
    asio::io_context io{1};
    // The sequence number breaks ties: (2.0, 5) fires before (2.0, 7), and begin() is the next
    // timer to fire.
    std::map<std::pair<double, std::uint64_t>, std::shared_ptr<DelayedCall::Entry>> timers;
    std::uint64_t seq = 0;
    double virtualNow = 0;
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point virtualWallStart = std::chrono::system_clock::now();
    std::optional<asio::steady_timer> realTimer;
    // Due time the real timer is armed for; infinity means not armed, so the first scheduled call
    // arms it.
    double armedFor = std::numeric_limits<double>::infinity();
    bool stopped = false;
};

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The handler observer of the loop that runs on this thread.
struct HandlerObserver {
    const Loop* loop = nullptr;
    std::function<void(double)> observe;
};
thread_local HandlerObserver tObserver;

bool observed(const Loop* loop) {
    return tObserver.loop == loop && tObserver.observe;
}

// Runs one ready handler of `io` (polling, or waiting for one); false when none ran.
bool runOne(const Loop* loop, asio::io_context& io, bool poll) {
    if (!observed(loop)) return (poll ? io.poll_one() : io.run_one()) != 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ran = (poll ? io.poll_one() : io.run_one()) != 0;
    // The handler may have removed the observer.
    if (ran && observed(loop)) tObserver.observe(secondsSince(start));
    return ran;
}

}  // namespace

// An empty function clears this thread's observer, whichever loop it was set for.
void setHandlerObserver(const Loop& loop, std::function<void(double seconds)> observer) {
    tObserver = observer ? HandlerObserver{&loop, std::move(observer)} : HandlerObserver{};
}

Loop::Loop(Mode mode) : mode_(mode), impl_(std::make_unique<Impl>()) {
    asio::use_service<LoopService>(impl_->io).loop = this;
    if (mode_ == Mode::Real) impl_->realTimer.emplace(impl_->io);
}

Loop::~Loop() {
    // Pending timer callbacks may own waits that own coroutine frames: detach every entry from
    // the loop first, then drop the callbacks, so nothing calls back into a half-destroyed loop.
    std::vector<std::function<void()>> callbacks;
    for (auto& [key, entry] : impl_->timers) {
        entry->scheduled = false;
        entry->loop = nullptr;
        // Destroying a callback can cancel other timers. Collecting the callbacks first means that
        // happens after the walk over the map, when the entries no longer point to the loop.
        callbacks.push_back(std::move(entry->fn));
        entry->fn = nullptr;
    }
    impl_->timers.clear();
    callbacks.clear();
    impl_->realTimer.reset();
    // Pending handlers (and the coroutine frames they own) go with the io_context.
}

Loop& Loop::of(const asio::any_io_executor& executor) {
    auto& ctx = asio::query(executor, asio::execution::context);
    Loop* loop = asio::use_service<LoopService>(ctx).loop;
    if (!loop) throw std::logic_error("executor does not belong to a framework Loop");
    return *loop;
}

asio::io_context& Loop::io() { return impl_->io; }
asio::any_io_executor Loop::executor() { return impl_->io.get_executor(); }

double Loop::monotonic() const {
    if (mode_ == Mode::Virtual) return impl_->virtualNow;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->realStart)
        .count();
}

std::chrono::system_clock::time_point Loop::wallNow() const {
    if (mode_ == Mode::Real) return std::chrono::system_clock::now();
    return impl_->virtualWallStart +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(impl_->virtualNow));
}

double Loop::wallSeconds() const {
    return std::chrono::duration<double>(wallNow().time_since_epoch()).count();
}

void Loop::setVirtualWallTime(std::chrono::system_clock::time_point t) {
    // Takes off the virtual seconds already elapsed, because wallNow() adds them back: with
    // virtualNow at 30 the start becomes t minus 30 s, and wallNow() gives t.
    impl_->virtualWallStart =
        t - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(impl_->virtualNow));
}

DelayedCall Loop::callLater(double delay, std::function<void()> fn) {
    auto entry = std::make_shared<DelayedCall::Entry>();
    entry->loop = this;
    // A negative or NaN delay fails the comparison and counts as zero.
    entry->due = monotonic() + (delay > 0 ? delay : 0);
    entry->fn = std::move(fn);
    schedule(entry);
    return DelayedCall(entry);
}

void Loop::schedule(const std::shared_ptr<DelayedCall::Entry>& entry) {
    // Every scheduling takes a new number, so a timer moved by reset() goes behind those already
    // waiting for the same due time.
    entry->seq = ++impl_->seq;
    entry->scheduled = true;
    impl_->timers.emplace(std::make_pair(entry->due, entry->seq), entry);
    // Only an earlier due time needs a new arming. Armed for 5.0, a call due at 7.0 changes
    // nothing, while one due at 3.0 re-arms the timer.
    if (mode_ == Mode::Real && entry->due < impl_->armedFor) armRealTimer();
}

// The real timer stays armed even if this was its entry; it then wakes with nothing due and is
// armed for the next one.
void Loop::unschedule(DelayedCall::Entry& entry) {
    if (!entry.scheduled) return;
    impl_->timers.erase(std::make_pair(entry.due, entry.seq));
    entry.scheduled = false;
}

void Loop::armRealTimer() {
    if (impl_->timers.empty()) {
        impl_->armedFor = std::numeric_limits<double>::infinity();
        impl_->realTimer->cancel();
        return;
    }
    double due = impl_->timers.begin()->first.first;
    impl_->armedFor = due;
    // Setting the expiry cancels the outstanding wait. The due time counts from realStart, the
    // same origin as monotonic(); if rounding wakes the timer slightly early, nothing fires and it
    // is armed again.
    impl_->realTimer->expires_at(
        impl_->realStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(due)));
    impl_->realTimer->async_wait([this, due](const boost::system::error_code& ec) {
        if (ec) return;  // re-armed or cancelled
        // A completion already queued when the timer was re-armed can no longer be cancelled and
        // arrives without an error; the changed armedFor exposes it.
        if (impl_->armedFor != due) return;
        // Cleared before firing, so that a callback's callLater() sees an unarmed timer; the
        // armRealTimer() below then settles on the earliest entry left.
        impl_->armedFor = std::numeric_limits<double>::infinity();
        fireDue(monotonic());
        armRealTimer();
    });
}

void Loop::fireDue(double upTo) {
    while (!impl_->timers.empty()) {
        // Looked up afresh in each round, since callbacks may add or cancel timers; one added with
        // a due time up to upTo still fires in this pass.
        auto it = impl_->timers.begin();
        // Virtual time adds up in floating point: a timer due within a nanosecond is due.
        if (it->first.first > upTo + (mode_ == Mode::Virtual ? 1e-9 : 0.0)) break;
        auto entry = it->second;
        impl_->timers.erase(it);
        // Cleared before the call, so inside its own callback the timer is no longer active and
        // reset() does nothing.
        entry->scheduled = false;
        // The callback sees its own due time as now: advancing from 0 to 1 with timers at 0.3 and
        // 0.7 shows them 0.3 and 0.7. The clock does not go back for an overdue timer.
        if (mode_ == Mode::Virtual && entry->due > impl_->virtualNow) impl_->virtualNow = entry->due;
        // The local copy keeps the captures alive during the call even when the callback cancels
        // its own handle, which empties entry->fn.
        auto fn = std::move(entry->fn);
        entry->fn = nullptr;
        // A real loop's timer calls run inside its timer's handler, timed as that.
        const bool timed = mode_ == Mode::Virtual && observed(this);
        const auto start =
            timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        try {
            fn();
        } catch (const std::exception& e) {
            logError(frameworkLog(), "Timer callback failed: {}", e.what());
        } catch (...) {
            logError(frameworkLog(), "Timer callback failed with an unknown error");
        }
        if (timed && observed(this)) tObserver.observe(secondsSince(start));
        // Work woken by this timer runs before time moves on, and timers it adds are seen by the
        // next round.
        if (mode_ == Mode::Virtual) runReady();
    }
}

void Loop::post(std::function<void()> fn) {
    asio::post(impl_->io, [fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            logError(frameworkLog(), "Posted call failed: {}", e.what());
        } catch (...) {
            logError(frameworkLog(), "Posted call failed with an unknown error");
        }
    });
}

asio::awaitable<void> Loop::sleep(double seconds) {
    auto op = detail::asyncWait(executor(), [this, seconds](const detail::PendingWaitPtr& p) {
        // The callback holds the wait and the cancel hook holds the timer's handle; firing or
        // cancelling empties the entry's fn and so lets go of the wait.
        DelayedCall call = callLater(seconds, [p] { p->complete(); });
        p->setOnCancel([call]() mutable { call.cancel(); });
    });
    co_await std::move(op);
}

asio::awaitable<void> sleep(double seconds) {
    auto ex = co_await asio::this_coro::executor;
    co_await Loop::of(ex).sleep(seconds);
}

void Loop::run() {
    impl_->stopped = false;
    if (mode_ == Mode::Real) {
        // Without the guard run_one() would return 0 as soon as no work is outstanding; with it,
        // an idle loop blocks until stop().
        auto guard = asio::make_work_guard(impl_->io);
        impl_->io.restart();
        // One handler at a time, so that an observer set meanwhile times each.
        while (runOne(this, impl_->io, false)) {
        }
        return;
    }
    while (!impl_->stopped) {
        runReady();
        if (impl_->stopped || impl_->timers.empty()) break;
        double next = impl_->timers.begin()->first.first;
        // Jumps straight to the next timer: at 2.0 with the next one due at 10.0, this advances by
        // 8.
        advance(next - impl_->virtualNow);
    }
}

void Loop::stop() {
    impl_->stopped = true;
    impl_->io.stop();
}

bool Loop::stopped() const { return impl_->stopped; }

void Loop::runReady() {
    if (impl_->stopped && mode_ == Mode::Virtual) return;
    for (;;) {
        // A poll that finds no work left puts the context in the stopped state, where it runs
        // nothing more until restarted.
        impl_->io.restart();
        std::size_t ran = 0;
        while (runOne(this, impl_->io, true)) ++ran;
        if (ran == 0) break;
        // Must come before the next round, whose restart() would undo a stop() made by a handler.
        if (impl_->stopped) break;
    }
}

void Loop::advance(double seconds) {
    if (mode_ != Mode::Virtual) throw std::logic_error("advance() needs a virtual loop");
    double target = impl_->virtualNow + (seconds > 0 ? seconds : 0);
    // Handlers already waiting run at the current time first, because they may add timers that
    // fall inside the window.
    runReady();
    fireDue(target);
    // The last timer may have been earlier than the target, or there was none, so the remaining
    // time is added here.
    impl_->virtualNow = target;
    runReady();
}

bool Loop::runUntil(const std::function<bool()>& done, double limit, double step) {
    if (mode_ == Mode::Virtual) {
        runReady();
        // The limit is checked between steps, so time can pass it by part of a step: limit 1 with
        // step 0.3 ends at 1.2. The step must be positive for time to move; a real loop ignores
        // it.
        double end = impl_->virtualNow + limit;
        while (!done() && impl_->virtualNow < end) advance(step);
        return done();
    }
    // Real loop: run handlers until done or the real-time limit passes.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(limit));
    auto guard = asio::make_work_guard(impl_->io);
    impl_->io.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Returns after one handler or at most 50 ms, so done() is also checked again while the
        // loop is idle.
        impl_->io.run_one_until(std::min(deadline, std::chrono::steady_clock::now() +
                                                       std::chrono::milliseconds(50)));
    }
    return done();
}

bool Loop::waitForIo(const std::function<bool()>& done, double realLimit) {
    if (mode_ == Mode::Real) return runUntil(done, realLimit);
    runReady();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realLimit));
    auto guard = asio::make_work_guard(impl_->io);
    // Short slices: `done` may watch something outside the loop (a peer's output).
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        impl_->io.restart();
        impl_->io.run_one_until(std::min(deadline, std::chrono::steady_clock::now() +
                                                       std::chrono::milliseconds(10)));
        // Leaves before the restart() at the top of the loop would clear the stop.
        if (impl_->stopped) break;
    }
    guard.reset();
    runReady();
    return done();
}

std::optional<double> Loop::nextTimerDue() const {
    if (impl_->timers.empty()) return std::nullopt;
    return impl_->timers.begin()->first.first;
}

std::size_t Loop::pendingTimers() const { return impl_->timers.size(); }

bool DelayedCall::active() const { return entry_ && entry_->scheduled; }

void DelayedCall::cancel() {
    if (entry_ && entry_->loop) {
        entry_->loop->unschedule(*entry_);
        // Releases whatever the callback captured now, even if handles to the entry live on.
        entry_->fn = nullptr;
    }
}

double DelayedCall::getTime() const { return entry_ ? entry_->due : 0.0; }

void DelayedCall::reset(double delay) {
    if (!active()) return;
    Loop* loop = entry_->loop;
    // The map is keyed by the old due time, so the entry has to leave before due changes. Reusing
    // the entry keeps other copies of the handle valid.
    loop->unschedule(*entry_);
    entry_->due = loop->monotonic() + (delay > 0 ? delay : 0);
    loop->schedule(entry_);
}

}  // namespace framework
