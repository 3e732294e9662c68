// Broadcast-manager messages as the kernel reads them, and a live round on vcan0 where the
// machine has one (skipped otherwise).

#include "hal/can/BcmMessages.hpp"
#include "hal/can/BcmSocketCan.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/bcm.h>
#include <net/if.h>

#include <cstring>

namespace {

// Copies the header out instead of casting the pointer, since a byte buffer promises no alignment
// for bcm_msg_head.
bcm_msg_head headOf(const std::vector<std::uint8_t>& m) {
    bcm_msg_head h;
    EXPECT_GE(m.size(), sizeof h);
    std::memcpy(&h, m.data(), sizeof h);
    return h;
}

// Frames follow the header back to back, so frame i starts at sizeof(bcm_msg_head) + i *
// sizeof(can_frame). The index is not checked here; keep it below the header's nframes.
can_frame frameOf(const std::vector<std::uint8_t>& m, std::size_t i) {
    can_frame f;
    std::memcpy(&f, m.data() + sizeof(bcm_msg_head) + i * sizeof f, sizeof f);
    return f;
}

// The id goes in without CAN_EFF_FLAG; extended = true makes the message builders add it, which is
// why the tests expect id | CAN_EFF_FLAG.
hal::CANFrameData ext(std::uint32_t id, std::initializer_list<std::uint8_t> b) {
    return {.canId = id, .data = hal::CanData(b), .extended = true};
}

// The period goes into ival2 with count 0, so the kernel repeats without end and ival1 plays no
// part. 0.1 s must split into 0 s and 100000 us.
TEST(BcmMessages, TxSetupOfOneFrame) {
    const auto m = hal::bcm::txSetup({ext(0x2010300, {1, 2})}, 0.1);
    ASSERT_EQ(m.size(), sizeof(bcm_msg_head) + sizeof(can_frame));
    const auto h = headOf(m);
    EXPECT_EQ(h.opcode, static_cast<__u32>(TX_SETUP));
    EXPECT_EQ(h.flags, static_cast<__u32>(SETTIMER | STARTTIMER | TX_ANNOUNCE));
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.ival2.tv_sec, 0);
    EXPECT_EQ(h.ival2.tv_usec, 100000);
    EXPECT_EQ(h.can_id, 0x2010300u | CAN_EFF_FLAG);
    EXPECT_EQ(h.nframes, 1u);
    const auto f = frameOf(m, 0);
    EXPECT_EQ(f.can_id, 0x2010300u | CAN_EFF_FLAG);
    EXPECT_EQ(f.len, 2);
    EXPECT_EQ(f.data[1], 2);
}

// The kernel sends the frames of one setup in turn, one per interval. They share the single can_id
// of the header, so mixed ids are refused, as are an empty list and a zero period.
TEST(BcmMessages, ASequenceIsOneMultiFrameTxSetup) {
    const auto m = hal::bcm::txSetup({ext(0x20, {1}), ext(0x20, {2}), ext(0x20, {3})}, 6.0);
    const auto h = headOf(m);
    EXPECT_EQ(h.nframes, 3u);
    EXPECT_EQ(h.ival2.tv_sec, 6);
    EXPECT_EQ(h.ival2.tv_usec, 0);
    EXPECT_EQ(frameOf(m, 2).data[0], 3);
    EXPECT_THROW(hal::bcm::txSetup({ext(0x20, {1}), ext(0x21, {2})}, 1.0), std::invalid_argument);
    EXPECT_THROW(hal::bcm::txSetup({}, 1.0), std::invalid_argument);
    EXPECT_THROW(hal::bcm::txSetup({ext(0x20, {1})}, 0.0), std::invalid_argument);
}

// For receiving, the frame's data is a mask of the bits whose change is reported: here all of byte
// 0 and the low half of byte 1. The timeout uses ival1, not ival2 as in sending; 2.5 s becomes 2 s
// and 500000 us.
TEST(BcmMessages, RxSetupWithMaskAndSupervision) {
    const auto m = hal::bcm::rxSetup(ext(0x3040003, {0xFF, 0x0F}), 2.5);
    const auto h = headOf(m);
    EXPECT_EQ(h.opcode, static_cast<__u32>(RX_SETUP));
    EXPECT_EQ(h.flags, static_cast<__u32>(RX_CHECK_DLC | SETTIMER | STARTTIMER | RX_ANNOUNCE_RESUME));
    EXPECT_EQ(h.ival1.tv_sec, 2);
    EXPECT_EQ(h.ival1.tv_usec, 500000);
    EXPECT_EQ(h.nframes, 1u);
    EXPECT_EQ(frameOf(m, 0).data[1], 0x0F);
    EXPECT_EQ(frameOf(m, 0).len, 2);
}

// Empty data means no mask, so the message is the header alone. With no timeout the timer flags
// stay out too, and a standard id carries no CAN_EFF_FLAG.
TEST(BcmMessages, RxSetupWithoutMaskFiltersByIdOnly) {
    const auto m = hal::bcm::rxSetup({.canId = 0x123, .data = {}, .extended = false}, std::nullopt);
    ASSERT_EQ(m.size(), sizeof(bcm_msg_head));
    const auto h = headOf(m);
    EXPECT_EQ(h.flags, static_cast<__u32>(RX_FILTER_ID));
    EXPECT_EQ(h.can_id, 0x123u);
    EXPECT_EQ(h.nframes, 0u);
}

TEST(BcmMessages, DeletesAndSingleSend) {
    EXPECT_EQ(headOf(hal::bcm::txDelete(0x20, true)).opcode, static_cast<__u32>(TX_DELETE));
    EXPECT_EQ(headOf(hal::bcm::txDelete(0x20, true)).can_id, 0x20u | CAN_EFF_FLAG);
    EXPECT_EQ(headOf(hal::bcm::rxDelete(0x20, false)).opcode, static_cast<__u32>(RX_DELETE));
    const auto s = hal::bcm::txSend(ext(0x20, {9}));
    EXPECT_EQ(headOf(s).opcode, static_cast<__u32>(TX_SEND));
    EXPECT_EQ(headOf(s).nframes, 1u);
}

// Builds a report by hand as the kernel lays it out, header then frame. Parsing strips
// CAN_EFF_FLAG from the id into the extended field and cuts the data to the frame's len of 3.
TEST(BcmMessages, ParsesKernelReports) {
    bcm_msg_head h{};
    h.opcode = RX_CHANGED;
    h.can_id = 0x3040003 | CAN_EFF_FLAG;
    h.nframes = 1;
    can_frame f{};
    f.can_id = h.can_id;
    f.len = 3;
    f.data[2] = 0x42;
    std::vector<std::uint8_t> buf(sizeof h + sizeof f);
    std::memcpy(buf.data(), &h, sizeof h);
    std::memcpy(buf.data() + sizeof h, &f, sizeof f);
    const auto m = hal::bcm::parse(buf.data(), buf.size());
    EXPECT_EQ(m.opcode, hal::bcm::opcodeRxChanged());
    EXPECT_EQ(m.canId, 0x3040003u);
    EXPECT_TRUE(m.extended);
    ASSERT_EQ(m.frames.size(), 1u);
    EXPECT_EQ(m.frames[0].data, (hal::CanData{0, 0, 0x42}));
    // nframes promises a whole frame, so one byte less is refused; 4 bytes do not even hold the
    // header.
    EXPECT_THROW(hal::bcm::parse(buf.data(), buf.size() - 1), std::invalid_argument);
    EXPECT_THROW(hal::bcm::parse(buf.data(), 4), std::invalid_argument);
}

// Two sockets on one interface, a sending and b listening. The 0.05 s period stays well below the
// 0.3 s timeout, so silence is reported only after the sending stops.
TEST(BcmSocketCanLive, RoundOnVcan0) {
    if (::if_nametoindex("vcan0") == 0) GTEST_SKIP() << "no vcan0 on this machine";
    framework::Loop loop;
    hal::BcmSocketCan a(loop, "vcan0");
    hal::BcmSocketCan b(loop, "vcan0");
    std::vector<std::string> events;
    b.addFilteredListener(ext(0x1234, {0xFF}),
                          {.callback = [&](const hal::CANFrameData& f) { events.push_back("frame " + std::to_string(f.data[0])); },
                           .timeout = 0.3,
                           .timeoutCallback = [&](std::uint32_t) { events.push_back("timeout"); },
                           .receivingResumedCallback = [&](std::uint32_t) { events.push_back("resumed"); }});
    a.sendPeriodic(ext(0x1234, {7}), 0.05);
    ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 2; }, 5.0));
    a.stopPeriodicSend(0x1234);
    ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 3; }, 5.0));
    // Frame 7 is repeated all along but appears once, as only a change under the mask is reported.
    // The first reception counts as a resume and comes before its frame.
    EXPECT_EQ(events, (std::vector<std::string>{"resumed", "frame 7", "timeout"}));
}

TEST(BcmSocketCan, AnUnknownInterfaceIsRefused) {
    framework::Loop loop;
    EXPECT_THROW(hal::BcmSocketCan(loop, "nocan42"), std::system_error);
}

}  // namespace
