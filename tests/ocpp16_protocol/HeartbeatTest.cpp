// Heartbeat: one delayed call, pushed back by every answer unless the time comes from the
// central system; intervals handed in are checked, a configured 0 switches it off.

#include "ProtocolFixture.hpp"

namespace ocpp::testing {
namespace {

// A booted client on a link that answers each heartbeat inside sendMsg, so its effects show as
// soon as the heartbeat has gone out. Other messages stay open until a test answers them.
class HeartbeatTest : public ProtocolFixture {
  protected:
    void SetUp() override {
        make();
        bootAccepted(0);  // 0: the configured interval stays
        link.autoAnswer = [](const Node& m) -> MessagePtr {
            if (isOwnClass<HeartbeatRequest>(m)) {
                auto r = std::make_shared<HeartbeatResponse>();
                r->currentTime() = "2024-05-01T11:00:00Z";
                return r;
            }
            return nullptr;
        };
    }
    // Virtual seconds until the armed call fires. The handler is dereferenced unchecked, so
    // something must have armed it before.
    double dueIn() const { return protocol->_heartbeatHandler->getTime() - loop.monotonic(); }
};

TEST_F(HeartbeatTest, AnswersPushTheHeartbeatBackWithoutTimeSync) {
    set("OCPP/ConfigurationParameters/HeartbeatInterval", 60);
    protocol->updateHeartbeat(true);
    ASSERT_TRUE(protocol->_heartbeatIsActive());
    EXPECT_NEAR(dueIn(), 60.0, 1e-6);
    run(40);
    protocol->updateHeartbeat(true);  // what every answer does
    EXPECT_NEAR(dueIn(), 60.0, 1e-6);
    // The push at 40 s moved the due time from 60 to 100, so 59 s more ends at 99, one second
    // short; the next run goes to 105 and passes it.
    run(59);
    EXPECT_EQ(link.count("Heartbeat"), 0u);
    run(6);  // fired at 60, dispatched by the next pass
    EXPECT_EQ(link.count("Heartbeat"), 1u);
    // The answer armed the next one a full interval ahead; the time was not handed on.
    EXPECT_TRUE(protocol->_heartbeatIsActive());
    EXPECT_TRUE(controller.timestamps.size() == 1u);  // the boot's time only
}

TEST_F(HeartbeatTest, WithTimeSyncTheRhythmStaysAndTheTimeIsHandedOn) {
    controller.timeSync = true;
    set("OCPP/ConfigurationParameters/HeartbeatInterval", 60);
    // Dropping a call left from the setup makes the next line count a full 60 s from here, which
    // the 20 s below rests on.
    protocol->_heartbeatHandler->cancel();
    protocol->updateHeartbeat(false);
    run(40);
    protocol->updateHeartbeat(true);
    // The answer at 40 s left the due time at 60; without time sync this would read 60 again.
    EXPECT_NEAR(dueIn(), 20.0, 1e-6);
    run(25);
    EXPECT_EQ(link.count("Heartbeat"), 1u);
    EXPECT_EQ(controller.timestamps.back(), "2024-05-01T11:00:00Z");
}

TEST_F(HeartbeatTest, HandedInIntervals) {
    struct Case {
        std::string name;
        Json interval;
        bool synchronizeTime;
        long long configuredAfter;
        bool warned;
        std::vector<int> toServer;
        // 0 means that no call may be armed after the update.
        double armedFor;
    };
    const std::vector<Case> cases{
        {"negative is discarded", -5, false, 60, true, {}, 0},
        {"a fraction is discarded", 1.5, false, 60, true, {}, 0},
        {"zero means not given", 0, false, 60, false, {}, 60},
        {"unchanged is not persisted", 60, true, 60, false, {}, 60},
        {"changed with time sync", 300, true, 300, false, {300}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("OCPP/ConfigurationParameters/HeartbeatInterval", 60);
        // The cases share one client: a call left by the setup or the case before would make a
        // discarded interval look as if it had armed one.
        if (protocol->_heartbeatHandler) protocol->_heartbeatHandler->cancel();
        controller.timeSync = c.synchronizeTime;
        controller.intervalsToServer.clear();
        lines->lines.clear();
        protocol->updateHeartbeat(false, false, c.interval);
        // A short turn of the loop lets a pending hand-over to the server run; it also brings the
        // armed call 0.01 s closer, which the check below takes off.
        run(0.01);
        EXPECT_EQ(config.getInt("OCPP/ConfigurationParameters/HeartbeatInterval"),
                  c.configuredAfter);
        EXPECT_EQ(lines->contains("Discard invalid heartbeat interval value '"), c.warned);
        EXPECT_EQ(controller.intervalsToServer, c.toServer);
        if (c.armedFor > 0) {
            ASSERT_TRUE(protocol->_heartbeatIsActive());
            EXPECT_NEAR(dueIn(), c.armedFor - 0.01, 1e-6);
        } else {
            EXPECT_FALSE(protocol->_heartbeatIsActive());
        }
    }
    // The log is cleared for each case, so this line stems from the last one, which changed 60 to
    // 300.
    EXPECT_TRUE(std::find(lines->lines.begin(), lines->lines.end(), "Sending heartbeat interval: 300") !=
                lines->lines.end());
}

TEST_F(HeartbeatTest, AConfiguredZeroArmsNothing) {
    set("OCPP/ConfigurationParameters/HeartbeatInterval", 0);
    if (protocol->_heartbeatHandler) protocol->_heartbeatHandler->cancel();
    protocol->updateHeartbeat(false);
    protocol->updateHeartbeat(true);
    EXPECT_FALSE(protocol->_heartbeatIsActive());
    run(3600);
    EXPECT_EQ(link.count("Heartbeat"), 0u);
}

TEST_F(HeartbeatTest, ASilenceStopsTheHeartbeatAndATriggerSendsAtOnce) {
    set("OCPP/ConfigurationParameters/HeartbeatInterval", 60);
    protocol->updateHeartbeat(false);
    // From here a heartbeat stays open, so the test can end it with a silence.
    link.autoAnswer = nullptr;
    protocol->updateHeartbeat(false, true);  // trigger
    run(5);
    ASSERT_EQ(link.open("Heartbeat").size(), 1u);
    FakeConnection::silence(*link.open("Heartbeat").front());
    EXPECT_FALSE(protocol->_heartbeatIsActive());
    // Ten intervals pass; a call still armed would have sent a second heartbeat.
    run(600);
    EXPECT_EQ(link.count("Heartbeat"), 1u);
    EXPECT_TRUE(lines->contains("*** TRIGGER HEARTBEAT NOW ***"));
}

}  // namespace
}  // namespace ocpp::testing
