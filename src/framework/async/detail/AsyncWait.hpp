#pragma once
// Building block of the framework's awaitable primitives: a wait that some owner completes
// later (timer, event, lock, worker), resumed on the waiter's executor after the completing
// call has returned, and cut short with operation_aborted when the waiting coroutine is
// cancelled.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace framework::detail {

class PendingWait : public std::enable_shared_from_this<PendingWait> {
public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    // Completes the wait once; later calls do nothing. Safe to call from the owner's code.
    void complete(boost::system::error_code ec = {}) {
        if (!handler_) return;
        Handler h = std::move(*handler_);
        handler_.reset();
        onCancel_ = nullptr;
        if (slot_.is_connected()) slot_.clear();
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
    }

private:
    void cancelled() {
        if (!handler_) return;
        auto fn = std::move(onCancel_);
        onCancel_ = nullptr;
        if (fn) fn();
        complete(boost::asio::error::operation_aborted);
    }

    std::optional<Handler> handler_;
    boost::asio::any_io_executor executor_;
    boost::asio::cancellation_slot slot_;
    std::function<void()> onCancel_;
};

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
