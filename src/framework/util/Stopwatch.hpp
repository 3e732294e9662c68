#pragma once
// Measures intervals on a monotonic clock given as a function returning seconds; pass the
// process loop's clock so that tests on virtual time measure virtual seconds:
//
//   Stopwatch watch([&loop] { return loop.monotonic(); });
//   watch.start();            // 0.0 the first time
//   ...
//   double lap = watch.start();   // seconds since the previous start, and restarts
//   double sofar = watch.elapsed();

#include <functional>
#include <optional>

namespace framework {

class Stopwatch {
  public:
    // Uses std::chrono::steady_clock; only for code that runs without a loop.
    Stopwatch();
    // `now` returns monotonic seconds; throws std::invalid_argument when it is empty.
    explicit Stopwatch(std::function<double()> now);

    // Restarts; returns the seconds since the previous start (0.0 on the first call).
    double start();
    // Seconds since the last start; 0.0 when never started.
    double elapsed() const;
    bool isStarted() const { return startTime_.has_value(); }
    // Stops: elapsed() is 0.0 and running() false until the next start().
    void stop() { startTime_.reset(); }
    bool running() const { return startTime_.has_value(); }

  private:
    std::function<double()> now_;
    std::optional<double> startTime_;
};

}  // namespace framework
