#pragma once
// The part of a receive listener that both channel kinds share: it turns the two events a
// broadcast manager reports (a frame handed over, a time-out) into the listener's callbacks,
// announcing the first frame after registration and after each time-out as resumed before the
// frame's own callback runs. Callback exceptions are logged and dropped.

#include "hal/can/SocketCan.hpp"

#include <string_view>

namespace hal::detail {

class CanListenerDispatch {
public:
    CanListenerDispatch(std::uint32_t canId, CanListenerOptions options);

    std::uint32_t canId() const { return canId_; }
    bool supervised() const { return options_.timeout.has_value(); }
    double timeout() const { return options_.timeout.value_or(0.0); }

    // A frame passed the content filter.
    void frameReceived(const CANFrameData& frame);
    // Supervision expired.
    void timedOut();
    // The listener was removed: no callback runs any more, also not the rest of a delivery
    // whose first callback removed it.
    void markRemoved() { removed_ = true; }

private:
    std::uint32_t canId_;
    CanListenerOptions options_;
    bool awaitingResume_;
    bool removed_ = false;
};

// Logs a failing CAN callback on the "SocketCan" logger.
void logCallbackFailure(std::string_view what, std::uint32_t canId) noexcept;

}  // namespace hal::detail
