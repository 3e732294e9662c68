#pragma once
// Unbounded FIFO queue for coroutines on one loop (asyncio.Queue without a size limit).

#include "framework/async/AsyncEvent.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <optional>
#include <utility>

namespace framework {

template <typename T>
class AsyncQueue {
public:
    explicit AsyncQueue(Loop& loop) : nonEmpty_(loop) {}

    void put(T value) {
        items_.push_back(std::move(value));
        nonEmpty_.set();
    }
    // Waits for an item and takes it; honours cancellation (no item is lost then).
    boost::asio::awaitable<T> get() {
        while (items_.empty()) {
            nonEmpty_.clear();
            co_await nonEmpty_.wait();
        }
        T v = std::move(items_.front());
        items_.pop_front();
        if (items_.empty()) nonEmpty_.clear();
        co_return v;
    }
    std::optional<T> tryGet() {
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        if (items_.empty()) nonEmpty_.clear();
        return v;
    }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    void clear() {
        items_.clear();
        nonEmpty_.clear();
    }

private:
    std::deque<T> items_;
    AsyncEvent nonEmpty_;
};

}  // namespace framework
