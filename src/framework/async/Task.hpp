#pragma once
// A coroutine running on a Loop, with a name, cancellation and completion callbacks. A task
// starts on the next turn of the loop, so a task created by a constructor starts only after
// the constructor has returned. An exception that ends the task is kept on the task and handed
// to its completion callbacks; it never escapes into the loop.

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

class Loop;

class Task : public std::enable_shared_from_this<Task> {
public:
    using DoneCallback = std::function<void(Task&)>;

    ~Task();

    // Creates and schedules a task. `name` may be empty.
    static std::shared_ptr<Task> create(Loop& loop, boost::asio::awaitable<void> body,
                                        std::string name = {});

    const std::string& name() const { return name_; }
    Loop& loop() const { return loop_; }
    bool done() const { return done_; }
    // True when the task ended because it was cancelled.
    bool cancelled() const { return cancelled_; }
    // True once cancel() was called, also while the task is still unwinding.
    bool cancelRequested() const { return cancelRequested_; }
    // The exception that ended the task (none for success and for cancellation).
    std::exception_ptr exception() const { return exception_; }
    // Text of the exception that ended the task, empty when none.
    std::string exceptionText() const;

    // Asks the task to stop: the operation it waits on completes with operation_aborted, which
    // unwinds the coroutine. Harmless on a finished task.
    void cancel();
    // Called once the task has ended (at once, on the loop, when it already has).
    void addDoneCallback(DoneCallback cb);
    // Waits until the task has ended; never throws the task's own error.
    boost::asio::awaitable<void> wait();

private:
    struct Private;
    Task(Loop& loop, std::string name);
    void start(boost::asio::awaitable<void> body);
    void finish(std::exception_ptr e);

    Loop& loop_;
    std::string name_;
    bool done_ = false;
    bool started_ = false;
    bool cancelled_ = false;
    bool cancelRequested_ = false;
    std::exception_ptr exception_;
    std::vector<DoneCallback> doneCallbacks_;
    std::unique_ptr<Private> p_;
};

using TaskPtr = std::shared_ptr<Task>;

// True when `e` is the cancellation of an awaited operation (operation_aborted).
bool isCancellation(const std::exception_ptr& e);
// what() of an exception, "unknown error" for one that is not a std::exception, empty for none.
std::string exceptionText(const std::exception_ptr& e);

}  // namespace framework
