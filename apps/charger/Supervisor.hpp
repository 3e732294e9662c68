#pragma once
// Starts the charger's processes as child programs and stops them together: on a stop request
// each child gets SIGTERM, and one that has not exited after the grace period gets SIGKILL.

#include "framework/async/Loop.hpp"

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

    Supervisor(framework::Loop& loop, double gracePeriod);
    ~Supervisor();

    // Starts a child; returns false (and logs) when it cannot be started.
    bool start(const std::string& name, std::vector<std::string> argv);
    // Sends SIGTERM to every running child and arms the SIGKILL fallback.
    void stopAll();
    // Called once every child has exited.
    void onAllExited(std::function<void()> fn) { allExited_ = std::move(fn); }
    // Called when a child exits while no stop was requested.
    void onUnexpectedExit(std::function<void(const Child&)> fn) { unexpected_ = std::move(fn); }
    // Reaps exited children; the owner calls it on SIGCHLD.
    void reap();
    bool stopping() const { return stopping_; }
    const std::vector<Child>& children() const { return children_; }

private:
    framework::Loop& loop_;
    double grace_;
    std::vector<Child> children_;
    bool stopping_ = false;
    framework::DelayedCall killTimer_;
    std::function<void()> allExited_;
    std::function<void(const Child&)> unexpected_;
};

}  // namespace charger
