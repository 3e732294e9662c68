#pragma once
// The process's event loop (the "reactor"): one io_context run on one thread, plus the clock
// that every timer of the process goes through. A real loop follows the steady clock; a virtual
// loop only moves when a test advances it, firing due timers in order.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace boost::asio {
class io_context;
}

namespace framework {

class Loop;

// Handle of a one-shot timer created with Loop::callLater.
class DelayedCall {
public:
    DelayedCall() = default;
    // True while the call is pending (neither fired nor cancelled).
    bool active() const;
    // Cancels a pending call; harmless when it already fired or was cancelled.
    void cancel();
    // Monotonic time (seconds) at which the call is due.
    double getTime() const;
    // Moves a pending call to `delay` seconds from now.
    void reset(double delay);
    explicit operator bool() const { return static_cast<bool>(entry_); }

private:
    friend class Loop;
    struct Entry;
    explicit DelayedCall(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

class Loop {
public:
    enum class Mode { Real, Virtual };

    explicit Loop(Mode mode = Mode::Real);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // The loop that owns `executor` (every executor handed out by a Loop maps back to it).
    static Loop& of(const boost::asio::any_io_executor& executor);

    boost::asio::io_context& io();
    boost::asio::any_io_executor executor();
    bool isVirtual() const { return mode_ == Mode::Virtual; }

    // Monotonic seconds since the loop was created (virtual: since its start).
    double monotonic() const;
    // Wall-clock time; on a virtual loop the start time plus the virtual seconds elapsed.
    std::chrono::system_clock::time_point wallNow() const;
    // Seconds since the Unix epoch, as a float.
    double wallSeconds() const;
    // Virtual loops only: sets the wall-clock time the virtual clock starts from.
    void setVirtualWallTime(std::chrono::system_clock::time_point t);

    // Calls `fn` once, `delay` seconds from now, on this loop. Calls due at the same time run in
    // the order they were created.
    DelayedCall callLater(double delay, std::function<void()> fn);
    // Runs `fn` on this loop after the current handler has returned.
    void post(std::function<void()> fn);

    // Sleeps inside a coroutine running on this loop; honours asio cancellation.
    boost::asio::awaitable<void> sleep(double seconds);

    // Runs the loop until stop() (real loops) or until it runs out of work.
    void run();
    void stop();
    bool stopped() const;

    // Virtual loops: runs every handler that is ready without moving time.
    void runReady();
    // Virtual loops: moves time forward by `seconds`, firing each due timer at its due time, in
    // order, and running whatever becomes ready after each.
    void advance(double seconds);
    // Virtual loops: advances in steps until `done()` is true or `limit` virtual seconds passed.
    // Returns done().
    bool runUntil(const std::function<bool()>& done, double limit = 3600.0, double step = 0.01);
    // Runs I/O completions and posted handlers until `done()` is true or `realLimit` seconds of
    // real time passed; a virtual loop's clock stands still meanwhile (its timers do not fire).
    // For tests that talk to a real peer on a virtual loop. Returns done().
    bool waitForIo(const std::function<bool()>& done, double realLimit);
    // Monotonic time of the earliest pending timer, or none.
    std::optional<double> nextTimerDue() const;
    // Number of pending timers (diagnostics and tests).
    std::size_t pendingTimers() const;

private:
    friend class DelayedCall;
    struct Impl;
    void schedule(const std::shared_ptr<DelayedCall::Entry>& entry);
    void unschedule(DelayedCall::Entry& entry);
    void armRealTimer();
    void fireDue(double upTo);

    Mode mode_;
    std::unique_ptr<Impl> impl_;
};

// Sleeps inside a coroutine on the loop of the coroutine's executor.
boost::asio::awaitable<void> sleep(double seconds);

}  // namespace framework
