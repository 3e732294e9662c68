// Receive supervision, the module status and readiness, on the simulated bus's loop time: the
// test plays a module that answers the supervised requests, and silences answers as it needs.

#include "power_modules/ModuleBench.hpp"

#include <set>

namespace {

using powertest::ModuleBench;

// The six answers whose silence counts as a time-out: when all of them stop, framesInTimeout() is
// expected to hold six entries.
const char* const kSupervised[] = {"RESPONSE_VOLTAGE_CURRENT", "RESPONSE_INPUT_VOLTAGE",
                                   "RESPONSE_TEMPERATURE_ERROR_INFO", "RESPONSE_AVAILABLE_CURRENT",
                                   "RESPONSE_MODEL_SPECIFICATION", "RESPONSE_SET_VOLTAGE_CURRENT_ACK"};

// Answers every supervised frame periodically (unchanged content) from the module's channel.
class TavrinelSupervision : public ::testing::Test {
protected:
    void SetUp() override {
        // Communication starts before anything is played, so the listeners are in place for the
        // first frames. The 0.5 s that follow are shorter than the 1 s period, so readiness in the
        // tests rests on the first frame of each slow answer.
        b.module->startCommunication();
        b.loop.runReady();
        for (const char* name : kSupervised) play(name, true);
        b.loop.advance(0.5);
    }
    void play(const std::string& name, bool on) {
        const auto& m = ModuleBench::db().messageByName(name);
        // An answer travels at its frame id plus the module address 3, for the voltage answer
        // 0x3040000 + 3 = 0x3040003, the id the log lines show. Stopping needs the same id as
        // starting.
        const auto id = m.frameId + 3;
        if (!on) {
            b.moduleChannel->stopPeriodicSend(id);
            return;
        }
        hal::SignalMap values;
        if (name == "RESPONSE_TEMPERATURE_ERROR_INFO") values = {{"AMBIENT_TEMPERATURE", 25}};
        if (name == "RESPONSE_MODEL_SPECIFICATION")
            values = {{"V_OUT_MAX", 500}, {"V_OUT_MIN", 150}, {"I_OUT_MAX", 40}, {"RATED_OUTPUT_POWER", 16000}};
        if (name == "RESPONSE_VOLTAGE_CURRENT") values = {{"OUTPUT_VOLTAGE", 400}, {"OUTPUT_CURRENT", 5}};
        b.moduleChannel->sendPeriodic({.canId = id, .data = m.encode(values), .extended = true},
                                      name == "RESPONSE_VOLTAGE_CURRENT" ? 0.1 : 1.0);
    }
    ModuleBench b{3, true};
    // Bound once, before SetUp() runs, and read after the loop has moved, so it must refer to the
    // module's live record and not to a copy. It stands after b because it is initialised from it.
    const power::TavrinelData& d = b.module->getDataStruct();
};

TEST_F(TavrinelSupervision, EveryAnswerArrivingMakesTheModuleReady) {
    EXPECT_TRUE(b.module->isReady());
    EXPECT_FALSE(d.bErCANTIMEOUT);
    EXPECT_TRUE(b.module->framesInTimeout().empty());
    EXPECT_TRUE(d.bIsActive);
    EXPECT_EQ(d.inletTemp, 25);
    EXPECT_EQ(b.module->getTemperatures()[0], 25);
}

TEST_F(TavrinelSupervision, OneOverdueAnswerMakesTheModuleUnreadyAtOnce) {
    play("RESPONSE_VOLTAGE_CURRENT", false);
    // The other five answers go on at 1 s, so after 2.5 s the one sent at 0.1 s is overdue alone.
    b.loop.advance(2.5);
    EXPECT_TRUE(d.bErCANTIMEOUT);
    EXPECT_FALSE(b.module->isReady());
    EXPECT_EQ(d.dcVoltage, 400);  // not every answer is overdue: the data stay
    EXPECT_EQ(b.module->framesInTimeout(), (std::vector<std::uint32_t>{0x3040003}));
    EXPECT_EQ(b.log->count("Warning: Unexpected CAN communication timeout for message 0x3040003"), 1u);
    EXPECT_EQ(b.log->count("CAN frames in a timeout: ['0x3040003']"), 1u);
}

TEST_F(TavrinelSupervision, AStatusFrameThatStopsAloneMakesTheModuleUnready) {
    play("RESPONSE_TEMPERATURE_ERROR_INFO", false);
    // The answers played at 1 s get 10.5 s to become overdue, against 2.5 s for the one at 0.1 s.
    // Five answers still arrive, so the last temperature is kept.
    b.loop.advance(10.5);
    EXPECT_FALSE(b.module->isReady());  // the flags it left are stale
    EXPECT_EQ(d.inletTemp, 25);
}

TEST_F(TavrinelSupervision, EveryAnswerOverdueResetsTheReceivedData) {
    // Copied as plain numbers: d changes with the module, so comparing it with itself after the
    // outage would prove nothing.
    const double available = d.dcCurrentAvailable;
    const double powerMax = d.powerMax;
    for (const char* name : kSupervised) play(name, false);
    b.loop.advance(10.5);
    EXPECT_FALSE(b.module->isReady());
    EXPECT_TRUE(d.bErCANTIMEOUT);
    EXPECT_EQ(b.module->framesInTimeout().size(), 6u);
    EXPECT_EQ(d.dcVoltage, 0);
    EXPECT_FALSE(d.inletTemp);  // no reading, rather than a reading of 0 °C
    EXPECT_FALSE(d.bIsActive);
    EXPECT_EQ(d.dcCurrentAvailable, available);  // limits stay
    EXPECT_EQ(d.powerMax, powerMax);
}

TEST_F(TavrinelSupervision, AfterAnOutageReadinessComesBackWithTheLastResume) {
    for (const char* name : kSupervised) play(name, false);
    b.loop.advance(12.0);
    ASSERT_FALSE(b.module->isReady());
    // The status frame comes back first, then the others; its content never changes, so it is
    // handed over only once, while the others are still overdue.
    play("RESPONSE_TEMPERATURE_ERROR_INFO", true);
    b.loop.advance(0.5);
    EXPECT_FALSE(b.module->isReady());
    // The status answer is already playing and is left out. Wrapping the name in std::string
    // compares the text instead of two pointers.
    for (const char* name : kSupervised)
        if (std::string(name) != "RESPONSE_TEMPERATURE_ERROR_INFO") play(name, true);
    b.loop.advance(1.5);
    EXPECT_FALSE(d.bErCANTIMEOUT);
    EXPECT_TRUE(b.module->isReady());
    // One line for six resumes: the flag is cleared when the last overdue answer is back, not with
    // each frame.
    EXPECT_EQ(b.log->count("Clear CAN timeout"), 1u);
}

TEST_F(TavrinelSupervision, TimeoutsWhileStoppedResetTheData) {
    b.module->stopCommunication();
    EXPECT_FALSE(b.module->isReady());
    // One answer falls silent, yet dcVoltage is expected at 0 below. With communication running,
    // one overdue answer leaves it at 400.
    play("RESPONSE_INPUT_VOLTAGE", false);
    b.loop.advance(10.5);
    EXPECT_EQ(b.log->count("while communication disabled."), 1u);
    EXPECT_TRUE(d.bErCANTIMEOUT);
    EXPECT_EQ(d.dcVoltage, 0);
    // A resume while communication is off does not make the module ready.
    play("RESPONSE_INPUT_VOLTAGE", true);
    b.loop.advance(1.5);
    EXPECT_FALSE(d.bErCANTIMEOUT);
    EXPECT_FALSE(b.module->isReady());
}

TEST_F(TavrinelSupervision, AResumeWhileOthersAreOverdueKeepsTheFlag) {
    play("RESPONSE_INPUT_VOLTAGE", false);
    play("RESPONSE_AVAILABLE_CURRENT", false);
    b.loop.advance(10.5);
    // Drops the lines of the two time-outs, so the counts below cover the resume alone.
    b.log->lines.clear();
    play("RESPONSE_INPUT_VOLTAGE", true);
    b.loop.advance(0.5);
    EXPECT_TRUE(d.bErCANTIMEOUT);
    EXPECT_EQ(b.log->count("CAN communication resumed for message 0x3050003"), 1u);
    // The list is logged again without 0x3050003; the one entry left, the available current's
    // answer, keeps the flag set.
    EXPECT_EQ(b.log->count("CAN frames in a timeout: ['0x3070003']"), 1u);
    EXPECT_EQ(b.log->count("Clear CAN timeout"), 0u);
}

// The status flags, each alone, against readiness.
TEST(TavrinelStatus, FlagsAndReadiness) {
    // A warning leaves the module ready, a fault takes readiness away, and MODULE_OFF_STATE alone
    // clears active while the module stays ready. The member warning defaults to false, so just
    // the three warning rows spell it out.
    const struct {
        const char* signal;
        bool ready;
        bool active;
        bool warning = false;
    } rows[] = {
        {nullptr, true, true},
        {"MODULE_OFF_STATE", true, false},
        {"INPUT_PHASE_LOST", true, true, true},
        {"INPUT_UNBALANCED", true, true, true},
        {"LOAD_UNSHARING", true, true, true},
        {"MODULE_ID_REPETITION", false, true},
        {"INPUT_UNDER_VOLTAGE", false, true},
        {"INPUT_OVER_VOLTAGE", false, true},
        {"MODULE_FAULT", false, true},
        {"FAN_FAULT", false, true},
        {"OVER_TEMPERATURE", false, true},
        {"OUTPUT_OVER_VOLTAGE", false, true},
        {"COMMUNICATION_INTERRUPTED", false, true},
        {"OUTPUT_SHORT", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.signal ? r.signal : "none");
        // A new bench for each row, so a flag raised by one row cannot decide the next.
        ModuleBench b(3);
        b.module->startCommunication();
        b.loop.runReady();
        // Every supervised answer once, so no CAN time-out is flagged.
        b.answer("RESPONSE_VOLTAGE_CURRENT", {{"OUTPUT_VOLTAGE", 1}});
        b.answer("RESPONSE_INPUT_VOLTAGE", {});
        b.answer("RESPONSE_AVAILABLE_CURRENT", {});
        b.answer("RESPONSE_MODEL_SPECIFICATION", {});
        b.answer("RESPONSE_SET_VOLTAGE_CURRENT_ACK", {});
        hal::SignalMap values;
        if (r.signal) values.emplace_back(r.signal, 1);
        // The status comes last, when the other five answers are in, so a missing answer cannot be
        // what decides readiness.
        b.status(values);
        EXPECT_EQ(b.module->isReady(), r.ready);
        EXPECT_EQ(b.module->isActive(), r.active);
        const auto& d = b.module->getDataStruct();
        const bool warning = d.bWaGRIDPHASELOST || d.bWaGRIDBALANCE || d.bWaLOADNUNSHARING;
        EXPECT_EQ(warning, r.warning);
        EXPECT_EQ(d.bErCANTIMEOUT, false);
    }
}

TEST(TavrinelStatus, AStatusFrameWhileACanTimeoutIsFlaggedIsNotReady) {
    ModuleBench b(3);
    b.module->startCommunication();
    b.loop.runReady();
    b.loop.advance(2.5);  // the short supervisions expire: the CAN time-out is flagged
    // The arrival of a status answer must neither clear the time-out flag nor make the module
    // ready while other answers are overdue.
    b.status();
    EXPECT_TRUE(b.module->getDataStruct().bErCANTIMEOUT);
    EXPECT_FALSE(b.module->isReady());
}

}  // namespace
