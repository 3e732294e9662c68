#pragma once
// Shared by the sensor, reader and climate controller tests: a temporary directory that goes
// with the test, and a way to run one awaitable to its end on a loop.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "support/ScratchDir.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace climatetest {

using testsupport::ScratchDir;

// Runs `op` on `loop` until it has ended (worker-pool completions within a real-time bound) and
// gives its result; rethrows its error.
template <class T>
T runToEnd(framework::Loop& loop, boost::asio::awaitable<T> op) {
    auto result = std::make_shared<std::optional<T>>();
    auto body = [](boost::asio::awaitable<T> inner,
                   std::shared_ptr<std::optional<T>> out) -> boost::asio::awaitable<void> {
        *out = co_await std::move(inner);
    };
    auto task = framework::Task::create(loop, body(std::move(op), result));
    if (!loop.waitForIo([&] { return task->done(); }, 10.0))
        throw std::runtime_error("operation did not end");
    if (task->exception()) std::rethrow_exception(task->exception());
    return std::move(**result);
}

inline void runToEnd(framework::Loop& loop, boost::asio::awaitable<void> op) {
    auto task = framework::Task::create(loop, std::move(op));
    if (!loop.waitForIo([&] { return task->done(); }, 10.0))
        throw std::runtime_error("operation did not end");
    if (task->exception()) std::rethrow_exception(task->exception());
}

}  // namespace climatetest
