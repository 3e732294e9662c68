/*
 * Translates between the program's CAN frames and the byte messages of the kernel's broadcast
 * manager. The building functions fill a zeroed head, convert identifiers and times to kernel form
 * and let build() join head and frames into one buffer, to be written in a single call. parse()
 * goes the opposite way for messages read from the socket. Nothing here does I/O or keeps state;
 * unusable arguments and truncated input are reported as std::invalid_argument.
 */
#include "hal/can/BcmMessages.hpp"

#include <linux/can.h>
#include <linux/can/bcm.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace hal::bcm {

namespace {

// build() and parse() place the first frame at sizeof(bcm_msg_head); padding between the head and
// the frames would shift every frame.
static_assert(sizeof(bcm_msg_head) % alignof(can_frame) == 0, "frames follow the head directly");

// Zero, negative and NaN inputs all give a zero time, since the comparison is written so that NaN
// fails it too.
bcm_timeval toTimeval(double seconds) {
    bcm_timeval tv{};
    if (!(seconds > 0.0)) return tv;
    const double whole = std::floor(seconds);
    tv.tv_sec = static_cast<long>(whole);
    tv.tv_usec = static_cast<long>(std::lround((seconds - whole) * 1e6));
    // Rounding can reach a full second: 0.9999996 s gives 1000000 microseconds, which is carried
    // over to 1 s and 0 microseconds.
    if (tv.tv_usec >= 1000000) {
        tv.tv_sec += 1;
        tv.tv_usec -= 1000000;
    }
    return tv;
}

double fromTimeval(const bcm_timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Masking first keeps stray high bits of `canId` from being read as the kernel's flag bits.
canid_t wireId(std::uint32_t canId, bool extended) {
    return extended ? ((canId & CAN_EFF_MASK) | CAN_EFF_FLAG) : (canId & CAN_SFF_MASK);
}

can_frame toKernel(const CANFrameData& frame) {
    can_frame f{};
    f.can_id = wireId(frame.canId, frame.extended);
    f.len = static_cast<__u8>(frame.data.size());
    // CanData holds at most 8 bytes, so the copy fits into `f.data`; the bytes after it stay zero.
    std::memcpy(f.data, frame.data.data(), frame.data.size());
    return f;
}

std::vector<std::uint8_t> build(const bcm_msg_head& head, const std::vector<can_frame>& frames) {
    std::vector<std::uint8_t> out(sizeof(bcm_msg_head) + frames.size() * sizeof(can_frame));
    std::memcpy(out.data(), &head, sizeof head);
    if (!frames.empty())
        std::memcpy(out.data() + sizeof head, frames.data(), frames.size() * sizeof(can_frame));
    return out;
}

}  // namespace

std::vector<std::uint8_t> txSetup(const std::vector<CANFrameData>& frames, double interval) {
    if (frames.empty()) throw std::invalid_argument("a cyclic transmission needs frames");
    if (!(interval > 0.0)) throw std::invalid_argument("a periodic interval must be positive");
    bcm_msg_head head{};
    head.opcode = TX_SETUP;
    head.flags = SETTIMER | STARTTIMER | TX_ANNOUNCE;
    // With a count of zero the kernel does not use `ival1` and sends at `ival2` from the start.
    head.count = 0;
    head.ival2 = toTimeval(interval);
    head.can_id = wireId(frames.front().canId, frames.front().extended);
    head.nframes = static_cast<__u32>(frames.size());
    std::vector<can_frame> k;
    k.reserve(frames.size());
    for (const auto& f : frames) {
        // The head names the operation by a single identifier. Comparing keys also refuses a mix
        // of 11-bit and 29-bit frames with the same number.
        if (frameKey(f) != frameKey(frames.front()))
            throw std::invalid_argument("every frame of a cyclic transmission has one identifier");
        k.push_back(toKernel(f));
    }
    return build(head, k);
}

std::vector<std::uint8_t> txDelete(std::uint32_t canId, bool extended) {
    bcm_msg_head head{};
    head.opcode = TX_DELETE;
    head.can_id = wireId(canId, extended);
    return build(head, {});
}

std::vector<std::uint8_t> txSend(const CANFrameData& frame) {
    bcm_msg_head head{};
    head.opcode = TX_SEND;
    head.can_id = wireId(frame.canId, frame.extended);
    head.nframes = 1;
    return build(head, {toKernel(frame)});
}

std::vector<std::uint8_t> rxSetup(const CANFrameData& filter, std::optional<double> timeout) {
    bcm_msg_head head{};
    head.opcode = RX_SETUP;
    head.can_id = wireId(filter.canId, filter.extended);
    std::vector<can_frame> frames;
    // Without a mask the kernel compares no content. With one, only the set bits count: a mask of
    // FF 00 reports changes in the first byte and ignores those in the second, while RX_CHECK_DLC
    // adds changes of the length.
    if (filter.data.empty()) {
        head.flags |= RX_FILTER_ID;
    } else {
        head.flags |= RX_CHECK_DLC;
        can_frame mask{};
        mask.can_id = head.can_id;
        mask.len = static_cast<__u8>(filter.data.size());
        std::memcpy(mask.data, filter.data.data(), filter.data.size());
        frames.push_back(mask);
        head.nframes = 1;
    }
    // `ival1` is the time-out of a receive operation; `ival2`, which would throttle the reports,
    // stays zero. SETTIMER makes the kernel take over the times.
    if (timeout) {
        if (!(*timeout > 0.0)) throw std::invalid_argument("a receive time-out must be positive");
        head.flags |= SETTIMER | STARTTIMER | RX_ANNOUNCE_RESUME;
        head.ival1 = toTimeval(*timeout);
    }
    return build(head, frames);
}

std::vector<std::uint8_t> rxDelete(std::uint32_t canId, bool extended) {
    bcm_msg_head head{};
    head.opcode = RX_DELETE;
    head.can_id = wireId(canId, extended);
    return build(head, {});
}

Message parse(const std::uint8_t* data, std::size_t size) {
    // The head must be complete before `nframes` can be read from it; the second check then covers
    // the frames it announces. Copying with memcpy avoids any demand on the alignment of `data`.
    if (size < sizeof(bcm_msg_head)) throw std::invalid_argument("truncated broadcast-manager message");
    bcm_msg_head head;
    std::memcpy(&head, data, sizeof head);
    if (size < sizeof head + head.nframes * sizeof(can_frame))
        throw std::invalid_argument("truncated broadcast-manager message");
    Message m;
    m.opcode = head.opcode;
    m.flags = head.flags;
    m.extended = (head.can_id & CAN_EFF_FLAG) != 0;
    m.canId = head.can_id & (m.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    m.ival1 = fromTimeval(head.ival1);
    m.ival2 = fromTimeval(head.ival2);
    for (std::uint32_t i = 0; i < head.nframes; ++i) {
        can_frame f;
        std::memcpy(&f, data + sizeof head + i * sizeof(can_frame), sizeof f);
        CANFrameData frame;
        frame.extended = (f.can_id & CAN_EFF_FLAG) != 0;
        frame.canId = f.can_id & (frame.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        // The length is capped because assign() throws above 8 bytes.
        frame.data.assign({f.data, std::min<std::size_t>(f.len, CAN_MAX_DATA)});
        m.frames.push_back(frame);
    }
    return m;
}

std::uint32_t opcodeRxChanged() { return RX_CHANGED; }
std::uint32_t opcodeRxTimeout() { return RX_TIMEOUT; }

}  // namespace hal::bcm
