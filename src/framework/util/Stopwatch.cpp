/*
 * Measures laps as differences between readings of a supplied clock, with an empty start time
 * meaning stopped.
 */
#include "framework/util/Stopwatch.hpp"

#include <chrono>
#include <stdexcept>

namespace framework {

Stopwatch::Stopwatch()
    : now_([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }) {}

Stopwatch::Stopwatch(std::function<double()> now) : now_(std::move(now)) {
    if (!now_) throw std::invalid_argument("Stopwatch: empty time source");
}

double Stopwatch::start() {
    // One reading both ends the old lap and begins the new one, so no time is lost between laps.
    const double now = now_();
    const double lap = startTime_ ? now - *startTime_ : 0.0;
    startTime_ = now;
    return lap;
}

double Stopwatch::elapsed() const {
    return startTime_ ? now_() - *startTime_ : 0.0;
}

}  // namespace framework
