// The runner, target requests and the watchdog, on virtual time with the simulated power unit.

#include "NadrelTestSupport.hpp"

#include "sim/powerunit/SimPowerUnit.hpp"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarntest;
using framework::LogLevel;
using S = VelkarUnitState;

namespace {

// Runs the wrapper against a simulated power unit on the same virtual clock, so that whole paths
// between IDLE, LINKED and RELEASE can be followed with their times. A test requests a high-level
// state with setNewState(), and the runner walks through the transitional states in between. The
// high-level states reached are collected in reached, and targets given up after a time-out in
// missed. Switches in the simulation keep it from getting ready, reaching its voltage or losing
// its current, which lets the watchdog expire in each phase.
class NadrelRunner : public NadrelFixture {
protected:
    // The simulation gets the fixture's loop, so its voltage and current move on the same virtual
    // time as the runner.
    std::shared_ptr<sim::SimPowerUnit> makeSim(sim::SimPowerUnitOptions options = {}) {
        return std::make_shared<sim::SimPowerUnit>(loop, std::move(options));
    }
    // A primary unit brought to LINKED.
    Nadrel& linkedPrimary(const std::shared_ptr<sim::SimPowerUnit>& pu) {
        // No primary unit data is set, which makes this the primary unit: it goes from
        // initialization straight to LINKED.
        Nadrel& unit = makeUnit(pu);
        loop.runReady();
        unit.setNewState(S::LINKED);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_TRUE(settleIn(unit, S::LINKED));
        return unit;
    }
};

}  // namespace

TEST_F(NadrelRunner, NewUnitReportsIdleOnceAndSleeps) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    EXPECT_TRUE(reached.empty());  // the runner starts after the constructor
    // Five seconds without a request must not add a second report, although the target IDLE is met
    // all the time.
    loop.advance(5.0);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].unit, "PowerUnit1");
    EXPECT_EQ(reached[0].state, S::IDLE);
    EXPECT_DOUBLE_EQ(reached[0].time, 0.0);
    EXPECT_EQ(unit.currentState(), S::IDLE);
    EXPECT_EQ(unit.serviceState(), ServiceState::BOOT);
    EXPECT_EQ(events.count("State is IDLE (target state: IDLE)"), 1u);
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, PrimaryPathFromIdleToLinkedAndBack) {
    auto pu = makeSim();
    // With 4 ohm the load takes 50 A at 200 V, so the current and not the 400 V command sets the
    // working point.
    pu->setLoadResistance(4.0);
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::LINKED));
    // INITIALIZATION was passed on the way but is not reported.
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE, S::LINKED}));
    // Ready 2 s after the relay closed at 0.1 s; a runner pass or two later it is linked.
    EXPECT_GE(reached[1].time, 2.1);
    EXPECT_LE(reached[1].time, 2.4);
    EXPECT_TRUE(pu->bInputRelais);
    EXPECT_TRUE(events.find("Unit is initialized. Directly proceeding to linked state for primary unit..."));
    EXPECT_FALSE(events.find("Start synchronizing"));

    // The control loop: cable check in open load, then charging into the load.
    unit.setMaxAcPower(20000);
    // In open load the requested 10 A is replaced by the cable-check current, and the enable
    // signal comes on.
    unit.adjustSetpoint(400.0, 10.0, true);
    EXPECT_TRUE(pu->outputEnable);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, pu->fCableCheckCurrent);
    loop.advance(1.0);
    unit.adjustSetpoint(400.0, 50.0, false);
    loop.advance(2.0);
    EXPECT_NEAR(pu->fMessuredVoltage, 200.0, 5.0);  // 50 A into 4 ohm
    EXPECT_NEAR(pu->fMessuredCurrent, 50.0, 2.0);

    unit.setNewState(S::RELEASE);
    // A release from LINKED goes through RAMP_DOWN first; RELEASE follows when power and current
    // are gone.
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_DOWN; }, 1.0));
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 10.0));
    EXPECT_TRUE(events.find("No remaining output power"));
    EXPECT_EQ(pu->iMaxPower, 0);
    EXPECT_TRUE(pu->lastMaxAcPowerRamped());
    EXPECT_TRUE(pu->bInputRelais);  // the relay opens only in IDLE
    const double releasedAt = reached.back().time;

    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE, S::LINKED, S::RELEASE, S::IDLE}));
    // The delay runs from the moment RELEASE is reached. The extra runner interval is the pass in
    // which the commands are zeroed before IDLE.
    EXPECT_NEAR(reached.back().time - releasedAt, Nadrel::RELEASE_DELAY + Nadrel::RUNNER_INTERVAL, 0.06);
    EXPECT_FALSE(pu->bInputRelais);
    EXPECT_FALSE(pu->outputEnable);
    EXPECT_DOUBLE_EQ(pu->fComVoltage, 0.0);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, 0.0);
    // No phase of the normal path may run into its time-out.
    EXPECT_TRUE(missed.empty());
}

TEST_F(NadrelRunner, AdditionalUnitWaitsForLoadAndSynchronisesItsVoltage) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    // The test keeps its own pointer to the data. The unit is handed the same object and sees
    // later changes without another call to setPrimaryPowerUnit().
    auto primary = std::make_shared<PrimaryUnitData>(
        PrimaryUnitData{.measuredVoltage = 0.0, .maxEvVoltage = 850.0, .inOpenLoad = true});
    unit.setPrimaryPowerUnit(primary);
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::WAIT_FOR_LOAD_APPLICATION; }, 5.0));
    EXPECT_TRUE(events.find("Unit is initialized."));
    // Ten seconds go by without a change, as it is the end of the open load that lets the unit go
    // on.
    loop.advance(10.0);
    EXPECT_EQ(unit.currentState(), S::WAIT_FOR_LOAD_APPLICATION);  // the line is still in open load

    // The load is applied on the primary unit's line at 402 V.
    primary->measuredVoltage = 402.0;
    primary->inOpenLoad = false;
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_UP; }, 1.0));
    EXPECT_TRUE(events.find("Start synchronizing DC voltage to primary unit."));
    // Gives the ramp-up routine time to issue its commands before they are checked.
    loop.advance(0.15);
    EXPECT_EQ(pu->maxACPower, Nadrel::AC_POWER_FOR_RAMP_UP);
    // The ramp-up's power limit is set without a ramp, unlike the one of the ramp-down.
    EXPECT_FALSE(pu->lastMaxAcPowerRamped());
    EXPECT_DOUBLE_EQ(pu->fComMaxEvVoltage, 850.0);
    // The commanded voltage follows the primary unit's measured 402 V, not the maximum of 850 V,
    // which goes to the power unit separately.
    EXPECT_DOUBLE_EQ(pu->fComVoltage, 402.0);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, pu->fCableCheckCurrent);
    EXPECT_DOUBLE_EQ(pu->externalDcVoltage(), 402.0);

    ASSERT_TRUE(settleIn(unit, S::LINKED, 5.0));
    EXPECT_LE(std::abs(pu->fMessuredVoltage - 402.0), Nadrel::ACCEPTABLE_VOLTAGE_TOLERANCE);
    EXPECT_TRUE(events.find("Ramp-up completed with "));
    // WAIT_FOR_LOAD_APPLICATION and RAMP_UP do not show up among the reported states.
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE, S::LINKED}));
    EXPECT_TRUE(missed.empty());
}

TEST_F(NadrelRunner, RequestOfATransitionalStateIsRefused) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.advance(1.0);
    for (S state : {S::INITIALIZATION, S::WAIT_FOR_LOAD_APPLICATION, S::RAMP_UP, S::RAMP_DOWN}) {
        // Cleared in each round, so that every refused state has to produce its own entry.
        events.clear();
        unit.setNewState(state);
        const auto entry = events.find("Unit cannot track state ");
        ASSERT_TRUE(entry) << toText(state);
        EXPECT_EQ(entry->level, LogLevel::Error);
        EXPECT_NE(entry->text.find("Unit cannot track state " + std::string(toText(state)) +
                                   ". Only high-level states IDLE, LINKED and RELEASE are allowed"),
                  std::string::npos);
        // A refused request leaves the target as it was.
        EXPECT_EQ(unit.targetState(), S::IDLE);
    }
    loop.advance(1.0);
    EXPECT_EQ(reached.size(), 1u);
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, RequestOfTheTargetAlreadyMetChangesNothing) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.advance(1.0);
    unit.setNewState(S::IDLE);
    loop.advance(2.0);
    EXPECT_EQ(reached.size(), 1u);
    EXPECT_EQ(unit.currentState(), S::IDLE);
    EXPECT_FALSE(pu->bInputRelais);  // the initialization did not run
    // An initialization would have closed the relay, so a count of 0 shows that none was started.
    EXPECT_EQ(pu->relaySwitchCount(), 0);

    unit.setNewState(S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::LINKED));
    const auto count = reached.size();
    events.clear();
    unit.setNewState(S::LINKED);
    loop.advance(2.0);
    EXPECT_EQ(reached.size(), count);
    EXPECT_EQ(unit.currentState(), S::LINKED);  // no ramp-down started
    // A request for the present target is dropped before it is logged.
    EXPECT_EQ(events.count("Set target state"), 0u);
}

TEST_F(NadrelRunner, RepeatedReleaseKeepsTheDelayedIdleRequest) {
    auto pu = makeSim();
    Nadrel& unit = linkedPrimary(pu);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE));
    const double releasedAt = loop.monotonic();
    // Two seconds into the release delay, so a delay that started anew would end about 2 s late.
    loop.advance(2.0);
    unit.setNewState(S::RELEASE);
    EXPECT_EQ(events.count("Cancel calling of IDLE state"), 0u);
    ASSERT_TRUE(settleIn(unit, S::IDLE));
    // The margin of 0.5 s is smaller than those 2 s. A repeated request that restarted the delay
    // would break this bound.
    EXPECT_LT(loop.monotonic() - releasedAt, Nadrel::RELEASE_DELAY + 0.5);
}

TEST_F(NadrelRunner, FaultedUnitRefusesLinkButIsReleasedAndSwitchedOff) {
    auto pu = makeSim();
    Nadrel& unit = linkedPrimary(pu);
    unit.setServiceState(ServiceState::FAULT);

    events.clear();
    // RAMP_UP would also be refused as a transitional state. The FAULT check comes first, so its
    // warning appears and the other message does not.
    unit.setNewState(S::RAMP_UP);
    const auto refused = events.find("High-level service state is FAULT. Ignoring request to set the power unit to RAMP_UP");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->level, LogLevel::Warning);
    EXPECT_FALSE(events.find("Unit cannot track state"));

    // FAULT blocks the way up but not the way down; otherwise a faulted unit would stay on the
    // line.
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 10.0));
    // The delayed IDLE request is served in FAULT as well: the AC relay opens.
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_FALSE(pu->bInputRelais);

    events.clear();
    unit.setNewState(S::LINKED);
    EXPECT_TRUE(events.find("High-level service state is FAULT. Ignoring request to set the power unit to LINKED"));
    // Long enough for the relay to close if the request had been taken after all.
    loop.advance(3.0);
    EXPECT_EQ(unit.currentState(), S::IDLE);
    EXPECT_EQ(unit.targetState(), S::IDLE);
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, LinkRequestInReleaseCancelsTheIdleRequestAndInitializesAgain) {
    auto pu = makeSim();
    Nadrel& unit = linkedPrimary(pu);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE));
    // Counted while the relay is still closed in RELEASE. An equal count after the new link shows
    // that it was neither opened nor closed in between.
    const int switches = pu->relaySwitchCount();
    // Still inside the release delay, with the IDLE request pending.
    loop.advance(1.0);
    unit.setNewState(S::LINKED);
    EXPECT_TRUE(events.find("Cancel calling of IDLE state"));
    ASSERT_TRUE(settleIn(unit, S::LINKED, 5.0));
    loop.advance(10.0);  // well past the cancelled IDLE request
    EXPECT_EQ(unit.currentState(), S::LINKED);
    EXPECT_EQ(pu->relaySwitchCount(), switches);  // the AC relay stayed closed
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE, S::LINKED, S::RELEASE, S::LINKED}));
}

TEST_F(NadrelRunner, LinkDuringRampDownIsTakenUpAfterRelease) {
    framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Debug);
    auto pu = makeSim();
    // A load and a flowing current make the ramp-down last long enough for a request to arrive
    // during it.
    pu->setLoadResistance(4.0);
    Nadrel& unit = linkedPrimary(pu);
    unit.setMaxAcPower(20000);
    unit.adjustSetpoint(400.0, 50.0, false);
    loop.advance(2.0);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_DOWN; }, 1.0));
    unit.setNewState(S::LINKED);
    // Waits for the bare state. The target is LINKED by now, so the unit does not settle in
    // RELEASE.
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RELEASE; }, 10.0));
    ASSERT_TRUE(settleIn(unit, S::LINKED, 5.0));
    EXPECT_TRUE(events.find("caught in RELEASE state -> start ramping again"));
    // The second LINKED follows the first directly: RELEASE was passed through but not reported,
    // as it was no longer the target.
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE, S::LINKED, S::LINKED}));
}

TEST_F(NadrelRunner, StaleDelayedIdleRequestDoesNotReleaseALaterLink) {
    auto pu = makeSim();
    Nadrel& unit = linkedPrimary(pu);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE));
    loop.advance(1.0);
    // IDLE is reached early by this request, while the delayed one from the release is still to
    // come.
    unit.setNewState(S::IDLE);  // keeps the delayed IDLE request pending
    ASSERT_TRUE(settleIn(unit, S::IDLE, 1.0));
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::LINKED, 5.0));
    // The delayed request falls due within this time and must leave the new link alone.
    loop.advance(10.0);
    EXPECT_EQ(unit.currentState(), S::LINKED);
    EXPECT_EQ(unit.targetState(), S::LINKED);
}

TEST_F(NadrelRunner, ReleaseDuringInitializationClosesTheRelayUntilIdle) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::INITIALIZATION; }, 1.0));
    EXPECT_TRUE(pu->bInputRelais);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 1.0));
    // Nothing has been delivered yet, so the unit goes from INITIALIZATION to RELEASE without a
    // ramp-down.
    EXPECT_TRUE(events.find("State is INITIALIZATION (target state: RELEASE). Disable unit ..."));
    EXPECT_TRUE(pu->bInputRelais);
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_FALSE(pu->bInputRelais);
}

// ---------------------------------------------------------------- watchdog expiries

TEST_F(NadrelRunner, InitializationTimesOutWhenTheUnitNeverGetsReady) {
    auto pu = makeSim();
    // Holds the unit in INITIALIZATION until the watchdog expires.
    pu->setNeverReady(true);
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return !missed.empty(); }, 30.0));
    const auto entry = events.find("Initialization of power converter timed out! Check AC relay, CAN "
                                   "communication and power converter. Disabling unit again.");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, LogLevel::Error);
    // The initialization begins with the relay closing at 0.1 s, and its time-out counts from
    // there.
    EXPECT_NEAR(entry->time, 0.1 + Nadrel::INITIALIZATION_TIMEOUT, 1e-6);
    EXPECT_EQ(missed[0].unit, "PowerUnit1");
    // The report names the target that was missed, LINKED, and not the state in which the unit was
    // stuck.
    EXPECT_EQ(missed[0].state, S::LINKED);
    // The time-out itself sets the new target. The unit then goes on through RELEASE to IDLE
    // without a request from the test.
    EXPECT_EQ(unit.targetState(), S::RELEASE);
    EXPECT_TRUE(events.find("Reset target state to RELEASE"));
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 1.0));
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, WaitForLoadTimesOutWhileThePrimaryStaysInOpenLoad) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    // Data left at its defaults describes a primary unit in open load, and nothing changes it
    // here, so the wait has no other end than its time-out.
    unit.setPrimaryPowerUnit(std::make_shared<PrimaryUnitData>());
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::WAIT_FOR_LOAD_APPLICATION; }, 5.0));
    const double entered = loop.monotonic();
    ASSERT_TRUE(loop.runUntil([&] { return !missed.empty(); }, 200.0));
    const auto entry = events.find("Timeout while waiting for load to be connected before synchronizing DC voltage. Disabling unit again.");
    ASSERT_TRUE(entry);
    // A load that is not applied counts as a warning, while the other three time-outs are logged
    // as errors.
    EXPECT_EQ(entry->level, LogLevel::Warning);
    EXPECT_NEAR(entry->time - entered, Nadrel::WAIT_FOR_LOAD_TIMEOUT, 0.11);
    EXPECT_EQ(missed[0].state, S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, RampUpTimesOutWhenTheVoltageIsNeverReached) {
    auto pu = makeSim();
    // The output stays at 0 V, as the message below shows, so the 400 V of the primary unit are
    // not matched.
    pu->setNeverReachVoltage(true);
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    auto primary = std::make_shared<PrimaryUnitData>(
        PrimaryUnitData{.measuredVoltage = 400.0, .maxEvVoltage = 500.0, .inOpenLoad = false});
    unit.setPrimaryPowerUnit(primary);
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_UP; }, 5.0));
    const double entered = loop.monotonic();
    ASSERT_TRUE(loop.runUntil([&] { return !missed.empty(); }, 20.0));
    const auto entry = events.find("Timeout during ramp-up!");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, LogLevel::Error);
    EXPECT_NE(entry->text.find("Timeout during ramp-up! Voltage output not reached in time "
                               "(command: 400.0 V, measured:   0.0 V)"),
              std::string::npos)
        << entry->text;
    // Without the slack of a runner pass: the time-out runs exactly from the entry into the state.
    EXPECT_NEAR(entry->time - entered, Nadrel::RAMP_UP_TIMEOUT, 1e-6);
    EXPECT_EQ(missed[0].state, S::LINKED);
    EXPECT_EQ(unit.targetState(), S::RELEASE);
    // The ramp-up is left through the ramp-down.
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_DOWN; }, 1.0));
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 5.0));
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
}

TEST_F(NadrelRunner, RampDownTimesOutWhenTheCurrentNeverDecays) {
    auto pu = makeSim();
    pu->setLoadResistance(4.0);
    Nadrel& unit = linkedPrimary(pu);
    unit.setMaxAcPower(20000);
    unit.adjustSetpoint(400.0, 50.0, false);
    loop.advance(2.0);
    // Set after the current has built up, so that the ramp-down starts with a current that stays.
    pu->setCurrentNeverDecays(true);
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_DOWN; }, 1.0));
    const double entered = loop.monotonic();
    ASSERT_TRUE(loop.runUntil([&] { return !missed.empty(); }, 100.0));
    const auto entry = events.find("Timeout during RAMP_DOWN! Current output not reached in time (command:");
    ASSERT_TRUE(entry) << events.all();
    EXPECT_EQ(entry->level, LogLevel::Error);
    EXPECT_NE(entry->text.find("A, measured:  "), std::string::npos) << entry->text;
    EXPECT_NEAR(entry->time - entered, Nadrel::RAMP_DOWN_TIMEOUT, 1e-6);
    // The missed target is RELEASE this time, because the unit was on its way down.
    EXPECT_EQ(missed[0].state, S::RELEASE);
    // The time-out ends the ramp-down although the current still flows, and the unit is switched
    // off all the same.
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 1.0));
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_FALSE(pu->bInputRelais);
}

TEST_F(NadrelRunner, RampDownAfterAnInterruptedRampUpGetsItsOwnFullTimeout) {
    auto pu = makeSim();
    pu->setNeverReachVoltage(true);
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setPrimaryPowerUnit(std::make_shared<PrimaryUnitData>(
        PrimaryUnitData{.measuredVoltage = 400.0, .maxEvVoltage = 500.0, .inOpenLoad = false}));
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_UP; }, 5.0));
    // Uses up a good part of the ramp-up's time-out before the release is requested.
    loop.advance(8.0);
    pu->setCurrentNeverDecays(true);
    // Without a current the ramp-down would end at once, and its time-out could not be observed.
    pu->fMessuredCurrent = 20.0;  // a current that stays
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_DOWN; }, 1.0));
    const double entered = loop.monotonic();
    // Stops one second before the ramp-down's own time-out. A watchdog carried over from the
    // ramp-up would have expired by now.
    loop.advance(Nadrel::RAMP_DOWN_TIMEOUT - 1.0);
    EXPECT_TRUE(missed.empty());  // not cut short by the rest of the ramp-up time-out
    EXPECT_EQ(unit.currentState(), S::RAMP_DOWN);
    ASSERT_TRUE(loop.runUntil([&] { return !missed.empty(); }, 2.0));
    EXPECT_NEAR(missed[0].time - entered, Nadrel::RAMP_DOWN_TIMEOUT, 1e-6);
    EXPECT_TRUE(events.find("Timeout during RAMP_DOWN!"));
}

// A unit that goes while a wake-up of its runner is already on its way (a new target state
// was set) is not touched by that wake-up (ASan sees any use of the freed unit).
TEST_F(NadrelRunner, AUnitGoneWithAWakeUpOnItsWayIsLeftAlone) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    // Brings the unit to rest in IDLE, with its runner waiting for a new target.
    loop.advance(5.0);
    ASSERT_EQ(reachedStates(), (std::vector<S>{S::IDLE}));
    // Puts the wake-up on its way; the loop does not run again before the unit is destroyed.
    unit.setNewState(S::LINKED);
    units.clear();
    // The wake-up comes due here, with its unit already gone. It must do nothing, and no further
    // state is reported.
    loop.runReady();
    loop.advance(5.0);
    EXPECT_EQ(reachedStates(), (std::vector<S>{S::IDLE}));
}
