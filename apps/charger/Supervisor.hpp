#pragma once
// Starts the charger's processes as child programs and stops them together: on a stop request
// each child gets SIGTERM, and one that has not exited after the grace period gets SIGKILL. The
// grace period is longer than a process's own shutdown limit, so a shutdown that takes its time
// (stopping a transaction) is never cut short.

#include "framework/async/Loop.hpp"
#include "framework/process/ProcessRuntime.hpp"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace charger {

class Supervisor {
public:
    struct Child {
        std::string name;
        std::vector<std::string> argv;
        pid_t pid = -1;
        int status = 0;
        bool exited = false;
    };

    static constexpr double DEFAULT_GRACE_PERIOD_S = framework::PROCESS_SHUTDOWN_LIMIT_S + 5.0;

    explicit Supervisor(framework::Loop& loop, double gracePeriod = DEFAULT_GRACE_PERIOD_S);
    ~Supervisor();

    // Starts a child; returns false (and logs) when it cannot be started. The descriptors in
    // `inherit` stay open in the child under their numbers; every other close-on-exec
    // descriptor is closed there.
    bool start(const std::string& name, std::vector<std::string> argv, const std::vector<int>& inherit = {});
    double gracePeriod() const { return grace_; }
    // Sends SIGTERM to every running child and arms the SIGKILL fallback.
    void stopAll();
    // Called once every child has exited.
    void onAllExited(std::function<void()> fn) { allExited_ = std::move(fn); }
    // Called when a child exits while no stop was requested (not for one that exits with
    // framework::RESTART_EXIT_CODE: the others are stopped and restartRequested() is true).
    void onUnexpectedExit(std::function<void(const Child&)> fn) { unexpected_ = std::move(fn); }
    bool restartRequested() const { return restart_; }
    // Forgets the children once all have exited, so they can be started again.
    void clear();
    // Reaps exited children; the owner calls it on SIGCHLD.
    void reap();
    bool stopping() const { return stopping_; }
    const std::vector<Child>& children() const { return children_; }

private:
    framework::Loop& loop_;
    double grace_;
    std::vector<Child> children_;
    bool stopping_ = false;
    bool restart_ = false;
    framework::DelayedCall killTimer_;
    std::function<void()> allExited_;
    std::function<void(const Child&)> unexpected_;
};

}  // namespace charger
