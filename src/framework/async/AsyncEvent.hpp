#pragma once
// A flag that coroutines can wait on (asyncio.Event semantics, single-threaded).

#include <boost/asio/awaitable.hpp>

#include <list>
#include <memory>

namespace framework {

class Loop;

class AsyncEvent {
public:
    explicit AsyncEvent(Loop& loop);
    ~AsyncEvent();
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    // Sets the flag and wakes every waiter (on the loop, after the caller returns).
    void set();
    void clear();
    bool is_set() const { return set_; }
    // Completes at once when set, else when set() is called. Honours cancellation.
    boost::asio::awaitable<void> wait();
    // Like wait() with a time limit; returns false when the time ran out first.
    boost::asio::awaitable<bool> wait(double timeout);

private:
    struct Waiter;
    Loop& loop_;
    bool set_ = false;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace framework
