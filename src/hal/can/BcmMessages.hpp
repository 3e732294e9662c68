#pragma once
// Messages of the Linux CAN broadcast manager (CAN_BCM), built and parsed as the kernel lays
// them out on this platform: a bcm_msg_head followed by its can_frames.

#include "hal/can/CANFrameData.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace hal::bcm {

// Cyclic transmission of `frames` (one identifier), the first at once, then one frame every
// `interval` seconds in list order. Replaces a running transmission of that identifier.
std::vector<std::uint8_t> txSetup(const std::vector<CANFrameData>& frames, double interval);
std::vector<std::uint8_t> txDelete(std::uint32_t canId, bool extended);
std::vector<std::uint8_t> txSend(const CANFrameData& frame);
// Receive operation for `filter.canId`: an empty `filter.data` hands over every frame,
// otherwise `filter.data` is the content mask (changes, also of the length, are handed over).
// With a time-out the kernel reports its expiry and forgets the last content
// (RX_ANNOUNCE_RESUME), so the next frame is handed over again.
std::vector<std::uint8_t> rxSetup(const CANFrameData& filter, std::optional<double> timeout);
std::vector<std::uint8_t> rxDelete(std::uint32_t canId, bool extended);

struct Message {
    std::uint32_t opcode = 0;
    std::uint32_t flags = 0;
    std::uint32_t canId = 0;  // without flag bits
    bool extended = false;
    double ival1 = 0.0;
    double ival2 = 0.0;
    std::vector<CANFrameData> frames;
};
// Throws std::invalid_argument for a truncated message.
Message parse(const std::uint8_t* data, std::size_t size);

// Kernel opcodes, re-exported for callers without the kernel headers.
std::uint32_t opcodeRxChanged();
std::uint32_t opcodeRxTimeout();

}  // namespace hal::bcm
