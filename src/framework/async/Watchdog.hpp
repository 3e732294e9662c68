#pragma once
// A countdown on the loop: when it runs out before stop() or reset(), it calls its callback once
// and is no longer running.

#include "framework/async/Loop.hpp"

#include <functional>

namespace framework {

class Watchdog {
public:
    Watchdog(Loop& loop, double timeout, std::function<void()> callback);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Arms it for `timeout` seconds (the constructor's timeout when none is given); re-arms a
    // running watchdog.
    void start();
    void start(double timeout);
    void stop();
    bool running() const;
    // Starts the countdown anew from the full (last used) timeout.
    void reset();
    double timeout() const { return timeout_; }

private:
    Loop& loop_;
    double timeout_;
    std::function<void()> callback_;
    DelayedCall call_;
};

}  // namespace framework
