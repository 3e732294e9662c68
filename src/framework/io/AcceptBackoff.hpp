#pragma once
// The pause of an accept loop after a failed accept. Running out of descriptors (EMFILE,
// ENFILE) or buffers does not clear at once: accepting again at once would spin on the same
// error. The pause doubles from MIN_DELAY up to MAX_DELAY and starts over after a success.
//
//   if (ec) {
//       if (backoff.firstOfRun()) logger->warning("Accepting failed: %s", ec.message());
//       co_await loop.sleep(backoff.failed());
//       continue;
//   }
//   backoff.succeeded();

#include <algorithm>

namespace framework {

class AcceptBackoff {
public:
    static constexpr double MIN_DELAY = 0.05;
    static constexpr double MAX_DELAY = 1.0;

    // The seconds to wait after this failure.
    double failed() {
        ++failures_;
        const double delay = delay_;
        delay_ = std::min(delay_ * 2, MAX_DELAY);
        return delay;
    }
    // True before the first failure of a run has been counted (log it once).
    bool firstOfRun() const { return failures_ == 0; }
    void succeeded() {
        failures_ = 0;
        delay_ = MIN_DELAY;
    }

private:
    unsigned failures_ = 0;
    double delay_ = MIN_DELAY;
};

}  // namespace framework
