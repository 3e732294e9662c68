/*
 * Passes one lock from holder to holder through a queue of waiting coroutines. lock() takes a free
 * lock directly or queues a Waiter, and unlock() grants the lock to the next one still pending.
 * The Guard that lock() returns calls unlock() on release.
 */
#include "framework/async/AsyncMutex.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/detail/AsyncWait.hpp"

namespace asio = boost::asio;

namespace framework {

struct AsyncMutex::Waiter {
    detail::PendingWaitPtr pending;
    bool granted = false;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
    if (this != &o) {
        // The lock held so far must go first, or nothing would unlock it later.
        release();
        m_ = o.m_;
        o.m_ = nullptr;
    }
    return *this;
}

void AsyncMutex::Guard::release() {
    if (m_) {
        m_->unlock();
        m_ = nullptr;
    }
}

AsyncMutex::AsyncMutex(Loop& loop) : loop_(loop) {}

AsyncMutex::~AsyncMutex() {
    auto waiters = std::move(waiters_);
    for (auto& w : waiters) w->pending->complete(asio::error::operation_aborted);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    if (!locked_ && waiters_.empty()) {
        locked_ = true;
        co_return Guard(this);
    }
    auto waiter = std::make_shared<Waiter>();
    try {
        auto op = detail::asyncWait(loop_.executor(), [this, waiter](const detail::PendingWaitPtr& p) {
            waiter->pending = p;
            waiters_.push_back(waiter);
            p->setOnCancel([this, waiter] {
                // Searched by pointer, since pushes and pops on a deque invalidate stored
                // iterators.
                for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                    if (*it == waiter) {
                        waiters_.erase(it);
                        break;
                    }
                }
            });
        });
        co_await std::move(op);
    } catch (...) {
        // Granted just before the cancellation arrived: pass the lock on.
        if (waiter->granted) unlock();
        throw;
    }
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    // Ownership passes directly to the first waiter, so nobody can overtake it.
    while (!waiters_.empty()) {
        auto next = waiters_.front();
        waiters_.pop_front();
        // A wait that already ended is dropped; granting it would leave the lock with nobody.
        if (!next->pending || !next->pending->pending()) continue;
        next->granted = true;
        next->pending->complete();
        // locked_ stays true across the handover: with B and C queued, A's unlock() grants B, B's
        // grants C, and C's finds the queue empty and clears it.
        return;
    }
    locked_ = false;
}

}  // namespace framework
