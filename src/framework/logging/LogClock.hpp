#pragma once
// The time sources of the logging: wall-clock time for the time stamps, monotonic seconds for
// the data logs' running-time column and their hold-back deadlines, and optionally a way to
// schedule a call (the process loop's callLater) so held-back lines reach their file on time
// without anyone polling. Tests and the process loop give virtual time:
//
//   LogClock clock{.wall = [&] { return loop.wallNow(); },
//                  .monotonic = [&] { return loop.monotonic(); },
//                  .callLater = [&](double s, std::function<void()> f) { loop.callLater(s, f); }};

#include <chrono>
#include <functional>

namespace framework {

struct LogClock {
    // Empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> wall = nullptr;
    // Empty: the steady clock, in seconds since the logging started.
    std::function<double()> monotonic = nullptr;
    // Empty: held-back data lines are written by the next write, tick() or flush().
    std::function<void(double delay, std::function<void()> call)> callLater = nullptr;
};

}  // namespace framework
