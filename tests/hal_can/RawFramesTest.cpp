// Raw frames on both channel kinds: identifier masks, standard and extended frames, no echo to
// the sender, removal inside a delivery; on Linux a round over a vcan interface (in a private
// network namespace when the machine has none), skipped where the kernel has no CAN.

#include "hal/can/BcmSocketCan.hpp"
#include "hal/can/SimCanBus.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using hal::CANFrameData;

class RawFramesTest : public ::testing::Test {
protected:
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> a = bus.openChannel();
    std::unique_ptr<hal::SimCanChannel> b = bus.openChannel();
    std::vector<std::string> got;

    hal::CanFrameCallback record(const std::string& who) {
        return [this, who](const CANFrameData& f) { got.push_back(who + ":" + std::to_string(f.canId)); };
    }
};

TEST_F(RawFramesTest, ListenersGetEveryFrameTheirMaskSelectsInArrivalOrder) {
    b->addRawListener({.canId = 0x580, .mask = 0x780}, record("sdo"));
    b->addRawListener({.canId = 0x583, .mask = 0x7FF}, record("node3"));
    b->addRawListener({.canId = 0x583, .mask = 0x7FF, .extended = true}, record("ext"));
    for (std::uint32_t id : {0x583u, 0x583u, 0x5FFu, 0x600u, 0x603u}) a->sendRaw({.canId = id, .data = {1}});
    a->sendRaw({.canId = 0x583, .data = {1}, .extended = true});
    loop.runReady();
    // No content filter: the repeated frame is handed over again.
    EXPECT_EQ(got, (std::vector<std::string>{"sdo:1411", "node3:1411", "sdo:1411", "node3:1411", "sdo:1535",
                                             "ext:1411"}));
}

TEST_F(RawFramesTest, TheSenderNeverSeesItsOwnFramesAndARemovedListenerNothing) {
    a->addRawListener({.canId = 0, .mask = 0}, record("self"));
    const auto id = b->addRawListener({.canId = 0, .mask = 0}, record("b"));
    b->addRawListener({.canId = 0, .mask = 0}, [&](const CANFrameData&) { b->removeRawListener(id); });
    a->sendRaw({.canId = 0x10, .data = {}});
    a->send({.canId = 0x11, .data = {}});  // a broadcast-manager send reaches raw listeners too
    loop.runReady();
    EXPECT_EQ(got, (std::vector<std::string>{"b:16"}));
    EXPECT_EQ(b->listenerCount(), 1u);
}

TEST_F(RawFramesTest, RawAndBroadcastManagerListenersShareTheChannel) {
    b->addRawListener({.canId = 0x100, .mask = 0x7FF}, record("raw"));
    b->addFilteredListener({.canId = 0x100, .data = {0xFF}}, {.callback = record("bcm")});
    a->sendRaw({.canId = 0x100, .data = {7}});
    a->sendRaw({.canId = 0x100, .data = {7}});  // unchanged content: the filtered listener skips it
    loop.runReady();
    EXPECT_EQ(got, (std::vector<std::string>{"raw:256", "bcm:256", "raw:256"}));
}

// A vcan interface for the live round: vcan0 when the machine has one, else one made in a
// private network namespace (root only). The reason when neither works.
std::string prepareVcan() {
    if (::if_nametoindex("vcan0") != 0) return {};
    const int probe = ::socket(PF_CAN, SOCK_RAW, 1 /* CAN_RAW */);
    if (probe < 0) return "the kernel offers no CAN sockets (no can/can-raw module)";
    ::close(probe);
    if (::geteuid() != 0) return "no vcan0, and creating one needs root";
    if (::unshare(CLONE_NEWNET) != 0) return "no vcan0, and no private network namespace for one";
    if (std::system("ip link add vcan0 type vcan 2>/dev/null && ip link set vcan0 up 2>/dev/null") != 0)
        return "no vcan0, and the kernel cannot create one (no vcan module)";
    return {};
}

TEST(BcmSocketCanRaw, RoundOnVcan) {
    if (const auto reason = prepareVcan(); !reason.empty()) GTEST_SKIP() << reason;
    framework::Loop loop;
    hal::BcmSocketCan a(loop, "vcan0");
    hal::BcmSocketCan b(loop, "vcan0");
    std::vector<CANFrameData> got;
    b.addRawListener({.canId = 0x580, .mask = 0x780}, [&](const CANFrameData& f) { got.push_back(f); });
    std::vector<CANFrameData> own;
    a.addRawListener({.canId = 0, .mask = 0}, [&](const CANFrameData& f) { own.push_back(f); });
    a.sendRaw({.canId = 0x700, .data = {0}});  // filtered out by b
    a.sendRaw({.canId = 0x585, .data = {0x4F, 0x01, 0x20, 0x01, 3, 0, 0, 0}});
    a.sendRaw({.canId = 0x1234567, .data = {1}, .extended = true});  // extended: filtered out
    ASSERT_TRUE(loop.runUntil([&] { return !got.empty(); }, 5.0));
    b.sendRaw({.canId = 0x605, .data = {0x40}});
    ASSERT_TRUE(loop.runUntil([&] { return !own.empty(); }, 5.0));
    EXPECT_EQ(got, (std::vector<CANFrameData>{{.canId = 0x585, .data = {0x4F, 0x01, 0x20, 0x01, 3, 0, 0, 0}}}));
    EXPECT_EQ(own, (std::vector<CANFrameData>{{.canId = 0x605, .data = {0x40}}}));
}

}  // namespace
