// The simulated bus on virtual time: periodic transmissions, sequences, content-filtered
// delivery, receive supervision with resume announcements, and removal.

#include "hal/can/SimCanBus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hal::CANFrameData;

// One frame as the bus monitor saw it. An empty frame is stored with first 0, so it looks the same
// as a frame whose first byte is zero.
struct Seen {
    std::uint32_t id;
    std::uint8_t first;
    double time;
};

// The channels are declared after the bus and the bus after the loop, so destruction runs the
// other way and each goes before what it was made from. Tests send on tx and listen on rx, because
// a channel does not get its own frames.
class SimCanBusTest : public ::testing::Test {
protected:
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> tx = bus.openChannel();
    std::unique_ptr<hal::SimCanChannel> rx = bus.openChannel();
    std::vector<Seen> onBus;
    std::vector<std::string> events;

    void SetUp() override {
        bus.addMonitor([this](const CANFrameData& f, double t) {
            onBus.push_back({f.canId, f.data.empty() ? std::uint8_t{0} : f.data[0], t});
        });
    }
    // Builds an extended frame. Given to addFilteredListener, the same frame is a filter: its
    // bytes are then the content mask, and no bytes means no look at the content.
    CANFrameData frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
        return {.canId = id, .data = hal::CanData(bytes), .extended = true};
    }
    // Turns each callback into a line of text, so one vector shows order and time together. Times
    // are whole tenths of a second, cut by the cast: 0.5 s gives "@5" and 12 s gives "@120". The
    // frame callback reads data[0], so frames sent to such a listener need at least one byte.
    hal::CanListenerOptions recording(std::optional<double> timeout = std::nullopt) {
        return {.callback = [this](const CANFrameData& f) {
                    events.push_back("frame " + std::to_string(f.data[0]) + " @" +
                                     std::to_string(static_cast<int>(loop.monotonic() * 10)));
                },
                .timeout = timeout,
                .timeoutCallback = [this](std::uint32_t id) {
                    events.push_back("timeout " + std::to_string(id) + " @" +
                                     std::to_string(static_cast<int>(loop.monotonic() * 10)));
                },
                .receivingResumedCallback = [this](std::uint32_t id) {
                    events.push_back("resumed " + std::to_string(id));
                }};
    }
};

TEST_F(SimCanBusTest, PeriodicSendStartsAtOnceAndRepeats) {
    tx->sendPeriodic(frame(0x100, {1}), 0.5);
    // Frames fall at 0, 0.5 and 1.0; the next would be due at 1.5, after the clock stops.
    loop.advance(1.25);
    ASSERT_EQ(onBus.size(), 3u);
    EXPECT_DOUBLE_EQ(onBus[0].time, 0.0);
    EXPECT_DOUBLE_EQ(onBus[1].time, 0.5);
    EXPECT_DOUBLE_EQ(onBus[2].time, 1.0);
}

TEST_F(SimCanBusTest, ANewPeriodicFrameReplacesTheOldOneAndRestartsItsTimer) {
    tx->sendPeriodic(frame(0x100, {1}), 1.0);
    loop.advance(0.4);
    // The replacement goes out at once at 0.4 and then counts its own 0.25 s from there, ignoring
    // what was left of the old second. The frame due at 0.9 still counts, since advance runs
    // timers due exactly at its end.
    tx->sendPeriodic(frame(0x100, {2}), 0.25);
    loop.advance(0.5);
    EXPECT_EQ(tx->periodicCount(), 1u);
    ASSERT_EQ(onBus.size(), 4u);  // 1 @0, then 2 @0.4, 0.65, 0.9
    EXPECT_EQ(onBus[1].first, 2);
    EXPECT_DOUBLE_EQ(onBus[1].time, 0.4);
    EXPECT_DOUBLE_EQ(onBus[3].time, 0.9);
}

TEST_F(SimCanBusTest, SequenceSendsOneFrameEveryIntervalInListOrder) {
    // The 6 s lie between neighbouring frames, not between rounds. Frames go out at 0, 6, 12, 18,
    // 24 and 30, so the second round starts at 18.
    tx->sendPeriodicSequence({frame(0x200, {1}), frame(0x200, {2}), frame(0x200, {3})}, 6.0, 0x200);
    loop.advance(30.0);
    std::vector<int> order;
    for (const auto& s : onBus) order.push_back(s.first);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(onBus[3].time, 18.0);
    // Each frame of a sequence must carry the identifier the sequence is registered under, here
    // 0x200.
    EXPECT_THROW(tx->sendPeriodicSequence({frame(0x201, {1})}, 1.0, 0x200), std::invalid_argument);
}

TEST_F(SimCanBusTest, StopEndsTheTransmission) {
    tx->sendPeriodic(frame(0x100, {1}), 0.1);
    // Stops between the frame at 0 and the one due at 0.1, so exactly one frame may be seen.
    loop.advance(0.05);
    tx->stopPeriodicSend(0x100);
    tx->stopPeriodicSend(0x999);  // harmless
    loop.advance(1.0);
    EXPECT_EQ(onBus.size(), 1u);
    EXPECT_EQ(tx->periodicCount(), 0u);
}

TEST_F(SimCanBusTest, AFrameReachesOtherChannelsOnALaterTurnNeverItsSender) {
    int atTx = 0;
    int atRx = 0;
    tx->addFilteredListener(frame(0x100, {}), {.callback = [&](const CANFrameData&) { ++atTx; }});
    rx->addFilteredListener(frame(0x100, {}), {.callback = [&](const CANFrameData&) { ++atRx; }});
    tx->send(frame(0x100, {7}));
    // Sending only queues the delivery on the loop. A listener therefore does not run inside the
    // sender's call, and the count moves only after runReady.
    EXPECT_EQ(atRx, 0);
    loop.runReady();
    EXPECT_EQ(atRx, 1);
    EXPECT_EQ(atTx, 0);
    // Standard and extended identifiers are different frames.
    tx->send({.canId = 0x100, .data = hal::CanData{7}, .extended = false});
    loop.runReady();
    EXPECT_EQ(atRx, 1);
}

TEST_F(SimCanBusTest, ContentMaskHandsOverChangesOnly) {
    // Only the upper four bits are compared, and only with the content last handed over: 0x11 and
    // 0x1F equal 0x10 under the mask, 0x20 is new once, and the final 0x10 differs from 0x20, so
    // it counts again. Without a timeout no "resumed" line appears.
    rx->addFilteredListener(frame(0x100, {0xF0}), recording());
    for (std::uint8_t b : {0x10, 0x11, 0x1F, 0x20, 0x20, 0x10})
        tx->send(frame(0x100, {b}));
    loop.runReady();
    EXPECT_EQ(events, (std::vector<std::string>{"frame 16 @0", "frame 32 @0", "frame 16 @0"}));
    // A change of length counts as a change.
    tx->send(frame(0x100, {0x10, 0}));
    loop.runReady();
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(SimCanBusTest, FirstFrameIsAnnouncedAsResumedBeforeItsCallback) {
    // Until its first frame a supervised identifier counts as silent, so that frame is announced
    // as a resumption before it is handed over.
    rx->addFilteredListener(frame(0x100, {0xFF}), recording(2.0));
    loop.advance(0.5);
    tx->send(frame(0x100, {1}));
    loop.runReady();
    EXPECT_EQ(events, (std::vector<std::string>{"resumed 256", "frame 1 @5"}));
}

TEST_F(SimCanBusTest, EveryReceptionFeedsTheTimeoutAndATimeoutForgetsTheContent) {
    rx->addFilteredListener(frame(0x100, {0xFF}), recording(2.0));
    // Unchanged frames every second: one hand-over, no time-out.
    tx->sendPeriodic(frame(0x100, {5}), 1.0);
    // Eleven equal frames arrive, from 0 to 10 s. The mask suppresses all but the first, yet each
    // one restarts the 2 s supervision.
    loop.advance(10.0);
    EXPECT_EQ(events, (std::vector<std::string>{"resumed 256", "frame 5 @0"}));
    // Silence: one time-out 2 s after the last frame, not repeated.
    tx->stopPeriodicSend(0x100);
    // The last frame came at 10 s, so the time-out falls at 12 s; the remaining 8 s would show a
    // repetition.
    loop.advance(10.0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "timeout 256 @120");
    // The same content again is handed over, announced as resumed first.
    tx->send(frame(0x100, {5}));
    loop.runReady();
    EXPECT_EQ(events, (std::vector<std::string>{"resumed 256", "frame 5 @0", "timeout 256 @120",
                                                "resumed 256", "frame 5 @200"}));
}

TEST_F(SimCanBusTest, ATimeoutWithoutAnyFrameAfterRegistration) {
    rx->addFilteredListener(frame(0x100, {}), recording(2.0));
    // Supervision starts with the registration, not with the first frame: the time-out comes at 2
    // s, and only once although 5 s pass.
    loop.advance(5.0);
    EXPECT_EQ(events, (std::vector<std::string>{"timeout 256 @20"}));
}

TEST_F(SimCanBusTest, OneListenerPerIdentifierAndRemovalStopsEverything) {
    const auto id = rx->addFilteredListener(frame(0x100, {}), recording(1.0));
    EXPECT_THROW(rx->addFilteredListener(frame(0x100, {}), recording()), std::logic_error);
    rx->removeListener(id);
    EXPECT_EQ(rx->listenerCount(), 0u);
    tx->send(frame(0x100, {1}));
    // Runs well past the 1 s time-out, so an empty event list shows that removal cancelled the
    // supervision as well as the delivery.
    loop.advance(5.0);
    EXPECT_TRUE(events.empty());
    rx->addFilteredListener(frame(0x100, {}), recording());  // the identifier is free again
}

TEST_F(SimCanBusTest, AListenerRemovedByItsResumedCallbackGetsNoFrame) {
    // The callback captures id by reference because its value exists only once addFilteredListener
    // has returned; the callback runs later, in runReady. The removal then happens in the middle
    // of a delivery, and the frame must not follow it.
    hal::CanListenerId id = 0;
    int frames = 0;
    id = rx->addFilteredListener(frame(0x100, {}),
                                 {.callback = [&](const CANFrameData&) { ++frames; },
                                  .timeout = 1.0,
                                  .receivingResumedCallback = [&](std::uint32_t) { rx->removeListener(id); }});
    tx->send(frame(0x100, {1}));
    loop.runReady();
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(rx->listenerCount(), 0u);
}

TEST_F(SimCanBusTest, ACallbackThatThrowsDoesNotStopDelivery) {
    int frames = 0;
    rx->addFilteredListener(frame(0x100, {}), {.callback = [&](const CANFrameData&) {
                                                   ++frames;
                                                   throw std::runtime_error("decoder failed");
                                               }});
    tx->send(frame(0x100, {1}));
    tx->send(frame(0x100, {2}));
    // The exception must not leave runReady, or the second frame would stay undelivered and the
    // test would fail here.
    loop.runReady();
    EXPECT_EQ(frames, 2);
}

TEST_F(SimCanBusTest, AClosedChannelLeavesNoTimerAndGetsNoFrame) {
    auto extra = bus.openChannel();
    extra->sendPeriodic(frame(0x300, {1}), 0.1);
    extra->addFilteredListener(frame(0x100, {}), recording(1.0));
    tx->send(frame(0x100, {1}));
    // The channel closes while it has a periodic send, a supervision timer and a frame on its way
    // to it. All three must end with it, which the unchanged bus count, the empty events and the
    // timer count of zero check.
    extra.reset();
    const auto before = onBus.size();
    loop.advance(3.0);
    EXPECT_EQ(onBus.size(), before);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

}  // namespace
