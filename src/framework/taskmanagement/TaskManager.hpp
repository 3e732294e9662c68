#pragma once
// The process's task manager: named periodic, delayed and one-shot tasks, anonymous tasks (several
// pending under one name), shutdown tasks run in registration order, and lookups by name.

#include "framework/async/Task.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class Loop;
class Logger;
struct ShutdownExecutionNotificationMsg;

struct TaskOptions {
    // Calls the function every `interval` seconds (first call at once).
    std::optional<double> interval = std::nullopt;
    // Calls the function once, `delay` seconds from now.
    std::optional<double> delay = std::nullopt;
};

class TaskManager {
public:
    using SyncFunction = std::function<void()>;
    using AsyncFunction = std::function<boost::asio::awaitable<void>()>;
    using ShutdownFunction =
        std::function<boost::asio::awaitable<void>(const ShutdownExecutionNotificationMsg*)>;

    explicit TaskManager(Loop& loop, std::string name = {});
    // Reports through `logger`; named after it.
    TaskManager(Loop& loop, std::shared_ptr<Logger> logger);
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    Loop& loop() const { return loop_; }
    const std::string& name() const { return name_; }
    void setLogger(std::shared_ptr<Logger> logger);

    // Without interval or delay the function is started once and runs until it ends. A task of a
    // name that is already registered replaces (cancels) the earlier one.
    void registerTask(const std::string& name, SyncFunction fn, TaskOptions options = {});
    void registerTask(const std::string& name, AsyncFunction fn, TaskOptions options = {});
    // One call after `delay` seconds; several tasks of one name may be pending.
    void registerAnonymousTask(const std::string& name, SyncFunction fn, double delay);
    void registerAnonymousTask(const std::string& name, AsyncFunction fn, double delay);
    // Run at shutdown, in registration order, each awaited before the next.
    void registerShutdownTask(const std::string& name, ShutdownFunction fn);

    // Makes a task created directly on the loop visible by its name to isTaskActive and
    // cancelTask until it ends.
    void trackTask(const TaskPtr& task);

    // True while a task of that name is registered and neither finished nor cancelled (asked to
    // stop counts as cancelled): named,
    // anonymous, tracked or a running shutdown task.
    bool isTaskActive(std::string_view name) const;
    // Cancels every task of that name and completes once they have ended.
    boost::asio::awaitable<void> cancelTask(std::string name);
    // Asks every task of that name to stop without waiting for it: none of them calls its
    // function again (a pending delayed or periodic call is dropped).
    void requestCancel(std::string_view name);
    // Names of the active tasks (diagnostics).
    std::vector<std::string> activeTaskNames() const;

    // Runs the shutdown tasks in registration order (each awaited; an error in one is logged and
    // the next runs); a second call returns at once. It cancels no other task: they keep running
    // until the process runtime stops the loop after this returns.
    boost::asio::awaitable<void> shutdown(const ShutdownExecutionNotificationMsg* message);
    bool shuttingDown() const { return shuttingDown_; }

private:
    struct Entry;
    void add(const std::string& name, const TaskPtr& task, bool anonymous);
    void logTaskEnd(Task& task);

    Loop& loop_;
    std::string name_;
    std::shared_ptr<Logger> logger_;
    std::multimap<std::string, TaskPtr, std::less<>> tasks_;
    std::vector<std::pair<std::string, ShutdownFunction>> shutdownTasks_;
    bool shuttingDown_ = false;
    std::shared_ptr<bool> alive_;
};

// Completion handler for a task that is expected to end: logs an error or an unexpected end.
void handleTaskResultShouldStop(Task& task);
// Completion handler for a task that must run for ever: any end is reported as unexpected.
void handleTaskResultEndlessRunning(Task& task);

// Keeps started tasks referenced until they end.
class AsyncTaskReferenceHolder {
public:
    AsyncTaskReferenceHolder();
    ~AsyncTaskReferenceHolder();
    AsyncTaskReferenceHolder(const AsyncTaskReferenceHolder&) = delete;
    AsyncTaskReferenceHolder& operator=(const AsyncTaskReferenceHolder&) = delete;

    void registerTask(const TaskPtr& task);
    std::size_t size() const { return tasks_.size(); }

private:
    std::list<TaskPtr> tasks_;
    std::shared_ptr<bool> alive_;
};

}  // namespace framework
