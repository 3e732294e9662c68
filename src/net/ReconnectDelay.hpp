#pragma once
// Back-off of a reconnecting client: the wait before attempt n (n = attempts since the last
// reset, from 0) is initialDelay * factor^n, never more than maxDelay, spread by the fraction
// `jitter` (uniformly within +-jitter of the value) and capped by maxDelay again.

#include <random>

namespace net {

class ReconnectDelay {
  public:
    ReconnectDelay();

    double initialDelay = 1.0;
    double maxDelay = 3600.0;
    double factor = 2.7182818284590451;
    double jitter = 0.11962656472;

    // The wait before attempt `attempt`, without jitter.
    double base(unsigned attempt) const;
    // The wait before the next attempt, with jitter; counts the attempt.
    double next();
    // Back to initialDelay for the next attempt.
    void reset() { attempts_ = 0; }
    unsigned attempts() const { return attempts_; }

  private:
    unsigned attempts_ = 0;
    std::minstd_rand random_;
};

}  // namespace net
