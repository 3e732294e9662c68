/*
 * Wraps each awaitable in a Task, waits for the tasks in argument order, and only then looks at
 * their stored exceptions.
 */
#include "framework/async/Gather.hpp"

#include "framework/async/Task.hpp"

#include <exception>
#include <memory>

namespace framework {

boost::asio::awaitable<void> gather(Loop& loop, std::vector<boost::asio::awaitable<void>> awaitables) {
    std::vector<TaskPtr> tasks;
    tasks.reserve(awaitables.size());
    for (auto& awaitable : awaitables) tasks.push_back(Task::create(loop, std::move(awaitable)));
    std::exception_ptr waitFailure;
    for (const auto& task : tasks) {
        try {
            auto done = task->wait();
            co_await std::move(done);
        } catch (...) {
            waitFailure = std::current_exception();
            break;
        }
    }
    // A failed task does not make wait() throw, so an exception caught here ended the wait itself,
    // for example cancellation of the caller.
    if (waitFailure) {
        for (const auto& task : tasks) task->cancel();
        std::rethrow_exception(waitFailure);
    }
    for (const auto& task : tasks) {
        if (task->exception()) std::rethrow_exception(task->exception());
    }
}

}  // namespace framework
