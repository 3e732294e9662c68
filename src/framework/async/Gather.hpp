#pragma once
// Runs awaitables side by side on one loop and waits for all of them (asyncio.gather): each
// becomes a task of its own, started together on the next loop turn. When one or more failed,
// the first failure in argument order is rethrown once all have ended; cancelling the waiter
// cancels every one still running.

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace framework {

class Loop;

boost::asio::awaitable<void> gather(Loop& loop, std::vector<boost::asio::awaitable<void>> awaitables);

}  // namespace framework
