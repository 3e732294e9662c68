#pragma once
// Runs a coroutine to its end on a virtual loop, moving virtual time as it waits.

#include "framework/async/Loop.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace boards::test {

template <typename T>
T runOnLoop(framework::Loop& loop, boost::asio::awaitable<T> body, double limit = 60.0) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(loop.executor(), std::move(body), [&](std::exception_ptr e, T value) {
        if (e) error = e;
        else result.emplace(std::move(value));
        done = true;
    });
    loop.runUntil([&] { return done; }, limit);
    if (!done) throw std::runtime_error("coroutine did not finish");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void runOnLoop(framework::Loop& loop, boost::asio::awaitable<void> body, double limit = 60.0) {
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(loop.executor(), std::move(body), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    loop.runUntil([&] { return done; }, limit);
    if (!done) throw std::runtime_error("coroutine did not finish");
    if (error) std::rethrow_exception(error);
}

}  // namespace boards::test
