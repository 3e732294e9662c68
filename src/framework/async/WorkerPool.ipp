// Template part of WorkerPool.hpp.
#pragma once

#include "framework/async/detail/AsyncWait.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>

namespace framework {

template <typename R>
boost::asio::awaitable<R> WorkerPool::run(std::function<R()> work) {
    auto executor = co_await boost::asio::this_coro::executor;
    struct Result {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };
    auto result = std::make_shared<Result>();
    auto op = detail::asyncWait(executor, [this, work = std::move(work), executor, result](
                                             const detail::PendingWaitPtr& p) mutable {
        submit([work = std::move(work), result, p, executor] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    result->value = true;
                } else {
                    result->value = work();
                }
            } catch (...) {
                result->error = std::current_exception();
            }
            // The wait is completed on the loop thread only.
            boost::asio::post(executor, [p] { p->complete(); });
        });
    });
    co_await std::move(op);
    if (result->error) std::rethrow_exception(result->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result->value);
}

}  // namespace framework
