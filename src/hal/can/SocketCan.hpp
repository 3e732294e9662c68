#pragma once
// A CAN channel with broadcast-manager services: periodic transmissions repeated by the channel
// itself, and receive listeners filtered by identifier and content with receive supervision.
// Every callback runs on the channel's event loop, one at a time, never inside the call that
// registered it or that sent a frame.
//
//   can.sendPeriodic(frame, 0.1);                       // one transmission per identifier
//   auto id = can.addFilteredListener(filter, {.callback = onFrame,
//                                              .timeout = 2.0,
//                                              .timeoutCallback = onTimeout,
//                                              .receivingResumedCallback = onResumed});
//   can.removeListener(id);
//
// Listener semantics (those of a broadcast-manager receive operation with a content filter):
//   - `filter.canId`/`extended` select the frames; `filter.data` is the content mask. An empty
//     mask hands over every frame. Otherwise a frame is handed over only when its masked bytes
//     (or its length) differ from the last frame received, and always the first time.
//   - With a time-out, every received frame of the identifier (handed over or not) restarts the
//     supervision. When none came for `timeout` seconds, `timeoutCallback(canId)` runs once and
//     the last content is forgotten, so the next frame is handed over again. That next frame,
//     and the first frame after registration, is announced with `receivingResumedCallback(canId)`
//     before the frame's callback runs.
//   - One listener per identifier on one channel; a second is refused (std::logic_error).
//   - An exception from a callback is logged by the channel and does not stop delivery.
//
// Raw frames (CAN_RAW on Linux) for protocols that answer frame by frame (CANopen):
//
//   auto id = can.addRawListener({.canId = 0x580, .mask = 0x780}, onFrame);  // 0x580..0x5FF
//   can.sendRaw(frame);
//   can.removeRawListener(id);
//
//   - A raw listener gets every frame whose identifier matches `canId` in the bits of `mask`
//     (and whose kind, standard or extended, is the filter's), in arrival order: no content
//     filter, no supervision. Any number of raw listeners, also for one identifier.
//   - A channel's raw listeners never see the channel's own raw sends.

#include "hal/can/CANFrameData.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace hal {

using CanFrameCallback = std::function<void(const CANFrameData& frame)>;
using CanIdCallback = std::function<void(std::uint32_t canId)>;

struct CanListenerOptions {
    CanFrameCallback callback = nullptr;
    // Seconds; absent: no supervision.
    std::optional<double> timeout = std::nullopt;
    CanIdCallback timeoutCallback = nullptr;
    CanIdCallback receivingResumedCallback = nullptr;
};

using CanListenerId = std::uint64_t;

// Which identifiers a raw listener gets: those equal to `canId` in the bits of `mask`.
struct CanRawFilter {
    std::uint32_t canId = 0;
    std::uint32_t mask = CAN_EXTENDED_ID_MAX;
    bool extended = false;

    bool matches(const CANFrameData& frame) const {
        return frame.extended == extended && ((frame.canId ^ canId) & mask) == 0;
    }
};

class SocketCan {
public:
    virtual ~SocketCan() = default;
    SocketCan(const SocketCan&) = delete;
    SocketCan& operator=(const SocketCan&) = delete;

    // Sends `frame` once.
    virtual void send(const CANFrameData& frame) = 0;
    // Sends `frame` at once and then every `interval` seconds until stopped. A call for an
    // identifier already sent periodically replaces its frames and interval.
    virtual void sendPeriodic(const CANFrameData& frame, double interval) = 0;
    // Sends `canFrames` (one identifier, `taskId`) over and over in list order, one frame every
    // `interval` seconds, the first at once; replaces a transmission of that identifier.
    virtual void sendPeriodicSequence(const std::vector<CANFrameData>& canFrames, double interval,
                                      std::uint32_t taskId) = 0;
    // Ends the periodic transmission of that identifier (standard or extended); harmless when
    // none runs.
    virtual void stopPeriodicSend(std::uint32_t canId) = 0;

    // Registers a listener (see above); the returned id removes it.
    virtual CanListenerId addFilteredListener(const CANFrameData& filter,
                                              CanListenerOptions options) = 0;
    // Removes a listener; its callbacks are never called afterwards. Harmless for unknown ids.
    virtual void removeListener(CanListenerId id) = 0;

    // Sends `frame` once as a raw frame.
    virtual void sendRaw(const CANFrameData& frame) = 0;
    // Registers a raw listener (see above); the returned id removes it.
    virtual CanListenerId addRawListener(const CanRawFilter& filter, CanFrameCallback callback) = 0;
    // Removes a raw listener; its callback is never called afterwards. Harmless for unknown ids.
    virtual void removeRawListener(CanListenerId id) = 0;

protected:
    SocketCan() = default;
};

}  // namespace hal
