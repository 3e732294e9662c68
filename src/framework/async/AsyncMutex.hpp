#pragma once
// A FIFO lock for coroutines on one loop: waiters get the lock in the order they asked.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>

namespace framework {

class Loop;

class AsyncMutex {
public:
    // Releases the lock when destroyed.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept;
        ~Guard() { release(); }
        void release();

    private:
        AsyncMutex* m_ = nullptr;
    };

    explicit AsyncMutex(Loop& loop);
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock; a cancelled waiter leaves the line without taking it.
    boost::asio::awaitable<Guard> lock();
    bool locked() const { return locked_; }
    void unlock();

private:
    struct Waiter;
    Loop& loop_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace framework
