// Set-point application: tolerance band, open-load currents, hardware enable and the states in
// which a set-point is taken.

#include "NadrelTestSupport.hpp"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarntest;
using framework::LogLevel;
using S = VelkarUnitState;

namespace {

// Feeds set-points to units in chosen states and checks which commands, enable signal and log line
// come out. The fixture's fakes carry fixed cable-check and discharge currents and an off voltage,
// from which adjustSetpoint() takes the current in open load. The table test covers single calls
// in LINKED, and the tests after it cover series of calls and the states that take or ignore a
// set-point. The logger runs at Debug level because the "Command: " line is written there.
class NadrelSetpoint : public NadrelFixture {
protected:
    void SetUp() override { framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Debug); }

    // The two currents differ from each other and from the requested ones, so an applied current
    // shows which source it came from.
    std::shared_ptr<FakePowerUnit> fake(const std::string& name) {
        auto pu = makeFake();
        pu->puName = name;
        pu->fCableCheckCurrent = 1.0;
        pu->dcOutputDischargeCurrent = 3.0;
        pu->MAX_DC_OFF_VOLTAGE = 60.0;
        return pu;
    }
};

// The com values stand in the power unit before the call and the Cmd values are the request. The
// expected values are what stands there afterwards, and logged tells whether a "Command: " line
// appears.
struct SetpointCase {
    const char* name;
    bool openLoadBefore;  // the flag of the previous command
    double comVoltage, comCurrent, measuredVoltage;
    double voltageCmd, currentCmd;
    bool openLoad;
    double expectedVoltage, expectedCurrent;
    bool logged;
    bool enabled;
};

// A difference of 0.5 is still within tolerance and leaves the old command: 400.5 V keeps 400,
// 400.6 V is applied. In open load the requested current is not used. A positive voltage gives the
// cable-check current, 1.0 A instead of 77. A request of 0 V gives the discharge current of 3.0 A
// while more than 60 V are measured, and nothing at 60 V. A negative voltage gives no current. A
// changed open-load flag is enough for a log line, and the last case switches the enable signal on
// although no new command is applied.
const std::vector<SetpointCase> kCases{
    {"voltage within tolerance", false, 400, 10, 390, 400.5, 10, false, 400, 10, false, false},
    {"voltage beyond tolerance", false, 400, 10, 390, 400.6, 10, false, 400.6, 10, true, false},
    {"voltage down beyond tolerance", false, 400, 10, 390, 399.4, 10, false, 399.4, 10, true, false},
    {"current within tolerance", false, 400, 10, 390, 400, 10.5, false, 400, 10, false, false},
    {"current beyond tolerance", false, 400, 10, 390, 400, 10.6, false, 400, 10.6, true, false},
    {"current down beyond tolerance", false, 400, 10, 390, 400, 9.4, false, 400, 9.4, true, false},
    {"cable check in open load", true, 0, 0, 0, 500, 77, true, 500, 1.0, true, true},
    {"discharge above the off voltage", true, 0, 0, 100, 0, 77, true, 0, 3.0, true, false},
    {"no current at the off voltage", true, 0, 0, 60, 0, 77, true, 0, 0, false, false},
    {"no current for a negative voltage", true, 0, 0, 100, -5, 50, true, -5, 0, true, false},
    {"open-load flag change alone", true, 400, 10, 390, 400, 10, false, 400, 10, true, false},
    {"open load that keeps the cable-check current", true, 500, 1.0, 480, 500.2, 50, true, 500, 1.0, false, true},
};

}  // namespace

TEST_F(NadrelSetpoint, ApplicationTable) {
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto pu = fake("Unit" + std::to_string(n++));
        Nadrel& unit = unitIn(pu, S::LINKED);
        // Called for its flag alone, which the unit remembers as that of the previous command. The
        // values it leaves behind are overwritten below.
        unit.adjustSetpoint(0.0, 0.0, c.openLoadBefore);
        pu->fComVoltage = c.comVoltage;
        pu->fComCurrent = c.comCurrent;
        pu->fMessuredVoltage = c.measuredVoltage;
        // Reset after the preparing call, so that an enable signal found on afterwards comes from
        // the call under test.
        pu->outputEnable = false;
        pu->externalVoltages.clear();
        events.clear();

        unit.adjustSetpoint(c.voltageCmd, c.currentCmd, c.openLoad);
        EXPECT_DOUBLE_EQ(pu->fComVoltage, c.expectedVoltage);
        EXPECT_DOUBLE_EQ(pu->fComCurrent, c.expectedCurrent);
        EXPECT_EQ(pu->outputEnable, c.enabled);
        EXPECT_EQ(events.count("Command: "), c.logged ? 1u : 0u) << events.all();
        // The measured voltage is handed over exactly once per call, even when the set-point is
        // within tolerance and nothing else changes.
        EXPECT_EQ(pu->externalVoltages, std::vector<double>{c.measuredVoltage});
    }
}

TEST_F(NadrelSetpoint, CommandLineShowsTheAppliedValues) {
    auto pu = fake("PowerUnit1");
    Nadrel& unit = unitIn(pu, S::LINKED);
    pu->fMessuredVoltage = 5.0;
    events.clear();
    // The first command with open load false is logged: the flag starts as open load.
    unit.adjustSetpoint(400.0, 12.5, false);
    const auto entry = events.find("Command: ");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, LogLevel::Debug);
    EXPECT_NE(entry->text.find("Command: 400.0 V,  12.5 A, openLoad=False, externalVoltageSet:   5.0 V"),
              std::string::npos)
        << entry->text;
}

TEST_F(NadrelSetpoint, SlowlyMovingRequestIsAppliedInSteps) {
    auto pu = fake("PowerUnit1");
    Nadrel& unit = unitIn(pu, S::LINKED);
    unit.adjustSetpoint(400.0, 10.0, false);
    std::vector<double> applied;
    for (int i = 1; i <= 6; ++i) {
        // Each request is compared with the applied value, not with the request before it. 400.3
        // is 0.3 away from 400 and is held back, 400.6 is 0.6 away and is applied, and 400.9 then
        // waits again. Compared with the previous request, steps of 0.3 V would not get through at
        // all.
        unit.adjustSetpoint(400.0 + 0.3 * i, 10.0, false);
        applied.push_back(pu->fComVoltage);
    }
    EXPECT_DOUBLE_EQ(applied[0], 400.0);
    EXPECT_DOUBLE_EQ(applied[1], 400.6);
    EXPECT_DOUBLE_EQ(applied[2], 400.6);
    EXPECT_DOUBLE_EQ(applied[3], 401.2);
    EXPECT_DOUBLE_EQ(applied[4], 401.2);
    EXPECT_DOUBLE_EQ(applied[5], 401.8);
}

TEST_F(NadrelSetpoint, HardwareEnableStaysOnAfterTheOpenLoadEnds) {
    auto pu = fake("PowerUnit1");
    Nadrel& unit = unitIn(pu, S::LINKED);
    unit.adjustSetpoint(500.0, 0.0, true);
    EXPECT_TRUE(pu->outputEnable);
    EXPECT_TRUE(events.find("Change hardware enable signal from False to True"));
    // The end of open load applies the requested 40 A but does not take the enable signal back.
    unit.adjustSetpoint(500.0, 40.0, false);
    EXPECT_TRUE(pu->outputEnable);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, 40.0);
}

TEST_F(NadrelSetpoint, StatesThatTakeNoSetpointIgnoreIt) {
    int n = 0;
    for (S state : {S::IDLE, S::INITIALIZATION, S::RAMP_UP, S::RELEASE}) {
        SCOPED_TRACE(toText(state));
        auto pu = fake("Ignoring" + std::to_string(n++));
        Nadrel& unit = unitIn(pu, state);
        // Read after the state has been reached, since the way there may have set commands of its
        // own.
        const double voltage = pu->fComVoltage;
        const double current = pu->fComCurrent;
        const bool enable = pu->outputEnable;
        pu->externalVoltages.clear();
        events.clear();
        // Both offsets lie far beyond the tolerance and the open-load flag would switch the enable
        // signal on, so unchanged values show that the call was ignored as a whole.
        unit.adjustSetpoint(voltage + 100.0, current + 20.0, true);
        const auto entry = events.find("Ignoring setpoint due to being in state " +
                                       std::string(toText(state)) + " but unit still present.");
        ASSERT_TRUE(entry) << events.all();
        EXPECT_EQ(entry->level, LogLevel::Info);
        EXPECT_DOUBLE_EQ(pu->fComVoltage, voltage);
        EXPECT_DOUBLE_EQ(pu->fComCurrent, current);
        EXPECT_EQ(pu->outputEnable, enable);
        // Not even the measured voltage is handed on.
        EXPECT_TRUE(pu->externalVoltages.empty());
        // The control loop repeats its set-point every cycle: one line per state, not per call.
        for (int i = 0; i < 50; ++i) unit.adjustSetpoint(voltage + 100.0, current + 20.0, true);
        EXPECT_EQ(events.count("Ignoring setpoint"), 1u) << events.all();
    }
}

TEST_F(NadrelSetpoint, AnIgnoredSetpointIsLoggedAgainOnceTheStateChanges) {
    auto pu = fake("IgnoringAgain");
    Nadrel& unit = unitIn(pu, S::RELEASE);
    events.clear();
    unit.adjustSetpoint(400.0, 10.0, false);
    unit.adjustSetpoint(400.0, 10.0, false);
    // The change from RELEASE to IDLE makes the message due again. Two calls on each side of it
    // show one line per state.
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    unit.adjustSetpoint(400.0, 10.0, false);
    unit.adjustSetpoint(400.0, 10.0, false);
    EXPECT_EQ(events.count("Ignoring setpoint due to being in state RELEASE"), 1u) << events.all();
    EXPECT_EQ(events.count("Ignoring setpoint due to being in state IDLE"), 1u) << events.all();
}

TEST_F(NadrelSetpoint, WaitForLoadAndRampDownTakeSetpoints) {
    int n = 0;
    for (S state : {S::WAIT_FOR_LOAD_APPLICATION, S::RAMP_DOWN}) {
        SCOPED_TRACE(toText(state));
        auto pu = fake("Taking" + std::to_string(n++));
        Nadrel& unit = unitIn(pu, state);
        // Both values differ from the fake's commands by more than the tolerance if they are to be
        // seen as applied; the missing "Ignoring" entry confirms that the states accept them.
        unit.adjustSetpoint(350.0, 25.0, false);
        EXPECT_DOUBLE_EQ(pu->fComVoltage, 350.0);
        EXPECT_DOUBLE_EQ(pu->fComCurrent, 25.0);
        EXPECT_FALSE(events.find("Ignoring setpoint"));
    }
}
