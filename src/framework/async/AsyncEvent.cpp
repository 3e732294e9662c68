/*
 * Parks coroutines in a list until the flag is set, a time limit passes or the event is destroyed.
 * Both wait() overloads return at once if the flag is set; otherwise they register a pending wait
 * with a cancel hook that unlinks it. set() detaches the list and completes its entries.
 */
#include "framework/async/AsyncEvent.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/detail/AsyncWait.hpp"

namespace asio = boost::asio;

namespace framework {

struct AsyncEvent::Waiter {
    detail::PendingWaitPtr pending;
};

AsyncEvent::AsyncEvent(Loop& loop) : loop_(loop) {}

AsyncEvent::~AsyncEvent() {
    // Waiters left behind are woken with a cancellation so no coroutine hangs on a dead event.
    auto waiters = std::move(waiters_);
    for (auto& w : waiters) w->pending->complete(asio::error::operation_aborted);
}

void AsyncEvent::set() {
    set_ = true;
    auto waiters = std::move(waiters_);
    // A moved-from list has no guaranteed content, so it is emptied explicitly.
    waiters_.clear();
    for (auto& w : waiters) w->pending->complete();
}

// Waiters already woken by set() still finish: wait() does not check the flag again after
// resuming.
void AsyncEvent::clear() { set_ = false; }

asio::awaitable<void> AsyncEvent::wait() {
    if (set_) co_return;
    auto op = detail::asyncWait(loop_.executor(), [this](const detail::PendingWaitPtr& p) {
        auto waiter = std::make_shared<Waiter>(Waiter{p});
        auto it = waiters_.insert(waiters_.end(), waiter);
        p->setOnCancel([this, it] { waiters_.erase(it); });
    });
    co_await std::move(op);
}

asio::awaitable<bool> AsyncEvent::wait(double timeout) {
    if (set_) co_return true;
    bool timedOut = false;
    auto op = detail::asyncWait(
        loop_.executor(), [this, timeout, &timedOut](const detail::PendingWaitPtr& p) {
            auto waiter = std::make_shared<Waiter>(Waiter{p});
            auto it = waiters_.insert(waiters_.end(), waiter);
            std::weak_ptr<detail::PendingWait> weak = p;
            DelayedCall call = loop_.callLater(timeout, [this, it, weak, &timedOut] {
                auto pending = weak.lock();
                // The timer may fire after the wait ended, when `it` and timedOut may be gone, so
                // neither is touched before this check.
                if (!pending || !pending->pending()) return;
                timedOut = true;
                waiters_.erase(it);
                pending->complete();
            });
            p->setOnCancel([this, it, call]() mutable {
                call.cancel();
                waiters_.erase(it);
            });
        });
    co_await std::move(op);
    co_return !timedOut;
}

}  // namespace framework
