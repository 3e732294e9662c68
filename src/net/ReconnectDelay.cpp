#include "net/ReconnectDelay.hpp"

#include <algorithm>
#include <cmath>

namespace net {

ReconnectDelay::ReconnectDelay() : random_(std::random_device{}()) {}

double ReconnectDelay::base(unsigned attempt) const {
    const double cap = std::max(0.0, maxDelay);
    double delay = std::max(0.0, initialDelay);
    // Multiply step by step so a large attempt count cannot overflow to infinity first.
    for (unsigned i = 0; i < attempt && delay < cap; ++i) delay *= std::max(0.0, factor);
    return std::min(delay, cap);
}

double ReconnectDelay::next() {
    double delay = base(attempts_);
    if (attempts_ < 1000000) ++attempts_;
    if (jitter > 0 && delay > 0) {
        std::uniform_real_distribution<double> spread(-jitter, jitter);
        delay += delay * spread(random_);
    }
    return std::clamp(delay, 0.0, std::max(0.0, maxDelay));
}

}  // namespace net
