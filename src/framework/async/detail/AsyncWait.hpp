#pragma once
// Building block of the framework's awaitable primitives: a wait that some owner completes
// later (timer, event, lock, worker), resumed on the waiter's executor after the completing
// call has returned, and cut short with operation_aborted when the waiting coroutine is
// cancelled. Like asio's own operations, a wait whose handler never ran goes with its
// io_context: destroying the context destroys the handler (and the coroutine frames it owns),
// so a coroutine that owns the object it waits on is freed instead of kept alive by itself.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace framework::detail {

class PendingWait;

// The waits of one io_context whose handler has not run yet. Its shutdown (the context's
// destruction) destroys their handlers without calling them. One lock for every context: a
// wait may be released on a worker thread, also after its context has gone.
class PendingWaits : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit PendingWaits(boost::asio::execution_context& context) : service(context) {}

    inline void add(PendingWait& wait);
    // Takes `wait` off the list of whichever context it is listed with.
    static inline void remove(PendingWait& wait);
    inline void shutdown() override;

private:
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    PendingWait* first_ = nullptr;
};

class PendingWait : public std::enable_shared_from_this<PendingWait> {
public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    PendingWait() = default;
    PendingWait(const PendingWait&) = delete;
    PendingWait& operator=(const PendingWait&) = delete;
    ~PendingWait() { PendingWaits::remove(*this); }

    // Completes the wait once; later calls do nothing. Safe to call from the owner's code.
    void complete(boost::system::error_code ec = {}) {
        if (!handler_) return;
        Handler h = takeHandler();
        PendingWaits::remove(*this);
        boost::asio::post(executor_, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    }
    bool pending() const { return handler_.has_value(); }
    // Called when the waiter is cancelled, before the wait completes with operation_aborted;
    // the owner uses it to forget the wait (leave a queue, cancel a timer).
    void setOnCancel(std::function<void()> fn) { onCancel_ = std::move(fn); }

    template <typename H>
    void attach(H&& handler, const boost::asio::any_io_executor& fallback) {
        executor_ = boost::asio::get_associated_executor(handler, fallback);
        slot_ = boost::asio::get_associated_cancellation_slot(handler);
        handler_.emplace(std::forward<H>(handler));
        if (slot_.is_connected()) {
            std::weak_ptr<PendingWait> weak = weak_from_this();
            slot_.assign([weak](boost::asio::cancellation_type) {
                if (auto self = weak.lock()) self->cancelled();
            });
        }
        boost::asio::use_service<PendingWaits>(
            boost::asio::query(executor_, boost::asio::execution::context))
            .add(*this);
    }

private:
    friend class PendingWaits;

    void cancelled() {
        if (!handler_) return;
        auto fn = std::move(onCancel_);
        onCancel_ = nullptr;
        if (fn) fn();
        complete(boost::asio::error::operation_aborted);
    }
    Handler takeHandler() {
        Handler h = std::move(*handler_);
        handler_.reset();
        onCancel_ = nullptr;
        if (slot_.is_connected()) slot_.clear();
        return h;
    }

    std::optional<Handler> handler_;
    boost::asio::any_io_executor executor_;
    boost::asio::cancellation_slot slot_;
    std::function<void()> onCancel_;
    // Where the wait is listed while its handler has not run (guarded by the lists' lock).
    PendingWaits* waits_ = nullptr;
    PendingWait* prev_ = nullptr;
    PendingWait* next_ = nullptr;
};

void PendingWaits::add(PendingWait& wait) {
    std::lock_guard guard(lock());
    wait.waits_ = this;
    wait.prev_ = nullptr;
    wait.next_ = first_;
    if (first_) first_->prev_ = &wait;
    first_ = &wait;
}

void PendingWaits::remove(PendingWait& wait) {
    std::lock_guard guard(lock());
    PendingWaits* waits = wait.waits_;
    if (!waits) return;
    if (wait.prev_)
        wait.prev_->next_ = wait.next_;
    else
        waits->first_ = wait.next_;
    if (wait.next_) wait.next_->prev_ = wait.prev_;
    wait.prev_ = wait.next_ = nullptr;
    wait.waits_ = nullptr;
}

void PendingWaits::shutdown() {
    for (;;) {
        std::optional<PendingWait::Handler> handler;
        {
            std::lock_guard guard(lock());
            PendingWait* wait = first_;
            if (!wait) return;
            first_ = wait->next_;
            if (first_) first_->prev_ = nullptr;
            wait->prev_ = wait->next_ = nullptr;
            wait->waits_ = nullptr;
            if (wait->handler_) handler.emplace(wait->takeHandler());
        }
        // Destroyed outside the lock: the frames it owns may release other waits.
    }
}

using PendingWaitPtr = std::shared_ptr<PendingWait>;

// Suspends the calling coroutine; `start` receives the pending wait and arranges for it to be
// completed. Throws boost::system::system_error(operation_aborted) when cancelled. Everything is
// held by value: the initiation runs only once the coroutine has suspended.
template <typename Start>
boost::asio::awaitable<void> asyncWait(boost::asio::any_io_executor fallback, Start start) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                       void(boost::system::error_code)>(
        [fallback = std::move(fallback), start = std::move(start)](auto handler) mutable {
            auto pending = std::make_shared<PendingWait>();
            pending->attach(std::move(handler), fallback);
            start(pending);
        },
        boost::asio::use_awaitable);
}

}  // namespace framework::detail
