// Readings, limits and outputs of the power unit wrapper, with a power unit whose values the
// test sets by hand.

#include "NadrelTestSupport.hpp"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarntest;
using framework::LogLevel;
using S = VelkarUnitState;

namespace {

// Sets the fields of a fake power unit by hand and checks what the wrapper reports, limits and
// passes on. Most tests build a fake, wrap it with makeUnit or bring it to a given state with
// unitIn, and then compare the wrapper's answers, or the calls recorded by the fake, with fixed
// numbers. The relay tests also step the loop's virtual time, because the unit's runner switches
// the relay in its own passes. Log entries are looked up in events, which keeps older entries
// until a test clears it.
class NadrelReadings : public NadrelFixture {};

}  // namespace

TEST_F(NadrelReadings, VoltageRangeFollowsSeriesModeAndTheChargesMaximum) {
    struct Case {
        bool seriesMode;
        double comMaxEvVoltage;
        domain::Range expected;
    };
    // In series mode the maximum picks one of two ranges and is not itself the upper end: 400 V
    // and 500 V both give 150 to 500, while 500.5 V gives 300 to 1000. A maximum of 0 V gives the
    // full range, so it counts as no maximum. Without series mode the maximum has no effect, as
    // the 800 V case shows.
    const std::vector<Case> cases{
        {true, 0.0, {150.0, 1000.0}},   {true, 500.0, {150.0, 500.0}},
        {true, 400.0, {150.0, 500.0}},  {true, 500.5, {300.0, 1000.0}},
        {false, 0.0, {150.0, 1000.0}},  {false, 800.0, {150.0, 1000.0}},
    };
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    // One unit serves all the cases, so the range has to be worked out from the fake's present
    // fields at each call; a range kept from construction would fail from the second case on.
    for (const auto& c : cases) {
        pu->hasSeriesMode = c.seriesMode;
        pu->fComMaxEvVoltage = c.comMaxEvVoltage;
        EXPECT_EQ(unit.voltageRange(), c.expected) << c.seriesMode << " " << c.comMaxEvVoltage;
    }
    EXPECT_EQ(unit.hardwareLimitedVoltageRange(), domain::Range(150.0, 1000.0));
}

TEST_F(NadrelReadings, PresentRangesAreRoundedHalfToEvenAndHardwareRangesAreNot) {
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    // Away from a tie the rounding goes to the nearest tenth: -12345.67 gives -12345.7 and
    // 30000.04 gives 30000.0.
    pu->iMaxDischargePower = -12345.67;
    pu->iMaxPower = 30000.04;
    // 0.25, 0.75 and 22000.25 are exact in binary and lie halfway between two tenths. Half to even
    // turns them into 0.2, 0.8 and 22000.2, where rounding half up would give 0.3 and 22000.3.
    pu->fActMaxDischargeCurrent = 0.25;
    pu->fActMaxCurrent = 0.75;
    pu->fActMaxPower = 22000.25;
    pu->fCalcAcActPower = 1234.56;
    // The hardware power limits get the same numbers as the present ones above, so the differing
    // results below come from the rounding alone.
    pu->MaxHardwareLimitedDischargePower = -12345.67;
    pu->MaxHardwareLimitedChargingPower = 30000.04;
    pu->MaxHardwareLimitedDischargeCurrent = -80.04;
    pu->MaxHardwareLimitedChargingCurrent = 100.06;
    pu->fMinCurrent = 0.55;
    EXPECT_EQ(unit.powerRange(), domain::Range(-12345.7, 30000.0));
    EXPECT_EQ(unit.currentRange(), domain::Range(0.2, 0.8));
    EXPECT_DOUBLE_EQ(unit.maxAvailableAcPower(), 22000.2);
    EXPECT_DOUBLE_EQ(unit.presentAcPowerConsumption(), 1234.6);
    EXPECT_EQ(unit.hardwareLimitedPowerRange(), domain::Range(-12345.67, 30000.04));
    EXPECT_EQ(unit.hardwareLimitedCurrentRange(), domain::Range(-80.04, 100.06));
    // The minimum current is passed on unrounded as well: with one decimal 0.55 could not come
    // back.
    EXPECT_DOUBLE_EQ(unit.minimumCurrent(), 0.55);
}

TEST_F(NadrelReadings, ModuleTemperaturesAreFlattenedAndCutTowardZero) {
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    // The inner lists differ in length, and the flat result keeps module order and then the order
    // within each module. The cut is neither rounding nor floor: 35.7 gives 35, not 36, and -2.5
    // gives -2, not -3.
    pu->ModuleTemps = {{35.7, 40.2}, {33.9}, {-2.5}};
    EXPECT_EQ(unit.moduleTemperatures(), (std::vector<int>{35, 40, 33, -2}));
}

TEST_F(NadrelReadings, InletTemperaturesAreReadThenReusedForTheEnabledModules) {
    auto pu = makeFake(2);
    Nadrel& unit = makeUnit(pu);
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 0.0);  // before the first reading
    // The primary side stands in where a module has no inlet reading. Module 0 therefore counts
    // with 31, not with its warmer primary side of 60, and module 1 with 45, which makes 45 the
    // maximum.
    pu->fakeModules[0]->data = {.inletTemp = 31.0, .primaryTemp = 60.0};
    pu->fakeModules[1]->data = {.inletTemp = std::nullopt, .primaryTemp = 45.0};  // no inlet reading
    pu->fakeModules[0]->enabled = true;
    pu->fakeModules[1]->enabled = true;
    // The modules have data and are enabled by now, but it is maxInletTemperature() that fetches
    // the values. Swapping this check with the next one would make it fail.
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 0.0);  // nothing read yet
    EXPECT_DOUBLE_EQ(unit.maxInletTemperature(), 45.0);
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 45.0);
    pu->fakeModules[1]->enabled = false;
    // The enabled flag is looked at on each call although the temperatures are kept: without
    // module 1 the maximum falls from 45 to 31 with no new reading.
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 31.0);
    pu->fakeModules[0]->enabled = false;
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 0.0);
    // The active reading uses the kept values, not the modules' present ones.
    pu->fakeModules[0]->enabled = true;
    pu->fakeModules[0]->data.inletTemp = 70.0;
    EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), 31.0);

    // With no modules there is nothing to take a maximum of, and both readings must come out as
    // 0.0.
    auto bare = makeFake(0);
    bare->puName = "PowerUnit2";
    Nadrel& noModules = makeUnit(bare);
    EXPECT_DOUBLE_EQ(noModules.maxInletTemperature(), 0.0);
    EXPECT_DOUBLE_EQ(noModules.maxActiveInletTemperature(), 0.0);
}

// Winter: 0 °C and below are readings, not the absence of one.
TEST_F(NadrelReadings, InletTemperaturesAtAndBelowZeroAreReadings) {
    // The braces in modules fill inletTemp first and primaryTemp second. The expected value holds
    // for both readings, since the test enables both modules.
    struct Case {
        const char* name;
        std::vector<power::PowerModuleData> modules;
        double expected;
    };
    // These cases catch two shortcuts. Treating 0.0 as missing would fall back to the primary side
    // and give 35 in the first case, and starting the maximum at 0 would give 0 instead of -4.5 in
    // the second. In the third, -2 from the primary side beats the other module's -6. The value
    // 0.0 stands for "no data" just in the last case, where neither module has a reading.
    const std::vector<Case> cases{
        {"0 °C beside a warm primary side", {{0.0, 35.0}, {-3.5, 30.0}}, 0.0},
        {"frost on every module", {{-7.0, 12.0}, {-4.5, 11.0}}, -4.5},
        {"no inlet reading: the primary side", {{std::nullopt, -2.0}, {-6.0, 8.0}}, -2.0},
        {"a module without data does not count", {{std::nullopt, std::nullopt}, {-6.0, 8.0}}, -6.0},
        {"no data at all", {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}, 0.0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake and wrapper for each case keep the stored temperatures of one case out of
        // the next.
        auto pu = makeFake(2);
        pu->puName = "PowerUnit" + std::to_string(++n);
        Nadrel& unit = makeUnit(pu);
        for (std::size_t i = 0; i < c.modules.size(); ++i) {
            pu->fakeModules[i]->data = c.modules[i];
            pu->fakeModules[i]->enabled = true;
        }
        // This call has to come first, because it stores the values that the active reading on the
        // next line works from.
        EXPECT_DOUBLE_EQ(unit.maxInletTemperature(), c.expected);
        EXPECT_DOUBLE_EQ(unit.maxActiveInletTemperature(), c.expected);
    }
}

TEST_F(NadrelReadings, PowerStackStateNeedsReadyUnitAndServiceStateReady) {
    struct Case {
        S state;
        ServiceState service;
        bool ready;
        net::PowerStackState expected;
    };
    // RAMP_UP maps to RAMPING_UP and LINKED to READY while the unit is ready and its service state
    // is READY. Losing either condition gives SHUTDOWN, and IDLE gives SHUTDOWN even with both
    // met.
    const std::vector<Case> cases{
        {S::RAMP_UP, ServiceState::READY, true, net::PowerStackState::RAMPING_UP},
        {S::RAMP_UP, ServiceState::BOOT, true, net::PowerStackState::SHUTDOWN},
        {S::LINKED, ServiceState::READY, true, net::PowerStackState::READY},
        {S::LINKED, ServiceState::READY, false, net::PowerStackState::SHUTDOWN},
        {S::LINKED, ServiceState::UNAVAILABLE, true, net::PowerStackState::SHUTDOWN},
        {S::IDLE, ServiceState::READY, true, net::PowerStackState::SHUTDOWN},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto pu = makeFake();
        pu->puName = "Unit" + std::to_string(n++);
        // The state is reached before the service state and the ready flag are set. A fake that is
        // not ready would stay in INITIALIZATION and not get to LINKED.
        Nadrel& unit = unitIn(pu, c.state);
        unit.setServiceState(c.service);
        pu->isReady = c.ready;
        EXPECT_EQ(unit.powerStackState(), c.expected)
            << toText(c.state) << " " << static_cast<int>(c.service) << " " << c.ready;
    }
}

TEST_F(NadrelReadings, ServiceStateFaultIsFinal) {
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    unit.setServiceState(ServiceState::READY);
    EXPECT_EQ(unit.serviceState(), ServiceState::READY);
    auto set = events.find("Set service state to READY");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->level, LogLevel::Info);
    unit.setServiceState(ServiceState::FAULT);
    EXPECT_TRUE(events.find("Set service state to FAULT"));
    // READY was accepted above, so the refusal here comes from FAULT and not from the value asked
    // for. The state stays FAULT and the attempt leaves an Error entry.
    unit.setServiceState(ServiceState::READY);
    EXPECT_EQ(unit.serviceState(), ServiceState::FAULT);
    auto refused = events.find("Setting service state in FAULT state now allowed!");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->level, LogLevel::Error);
}

TEST_F(NadrelReadings, AcPowerLimitIsLoggedBeyondItsToleranceAndLeftAloneOnTheWayOut) {
    auto pu = makeFake();
    Nadrel& unit = unitIn(pu, S::LINKED);
    pu->maxACPower = 1000.0;
    events.clear();
    // The new limit reaches the power unit at once although the change of 500 W is not logged. The
    // tolerance therefore quiets the log and does not hold back the command.
    unit.setMaxAcPower(1500.0);
    EXPECT_EQ(pu->acPowerCalls.back(), std::make_pair(1500.0, true));
    EXPECT_EQ(events.count("Set maximum allowed AC power"), 0u);
    // This request lies 500.5 W above the previous one and is logged.
    unit.setMaxAcPower(2000.5);
    EXPECT_TRUE(events.find("Set maximum allowed AC power to 2000.5 W"));
    EXPECT_DOUBLE_EQ(pu->maxACPower, 2000.5);

    // The ramp-down's 0 W holds through RELEASE (which keeps the last commands for a while) and
    // in IDLE: a budget handed in then would let the unit deliver again.
    int n = 2;
    for (const S state : {S::RAMP_DOWN, S::RELEASE, S::IDLE}) {
        SCOPED_TRACE(toText(state));
        auto other = makeFake();
        other->puName = "PowerUnit" + std::to_string(n++);
        Nadrel& leaving = unitIn(other, state);
        // Entering these states may already have recorded calls, so the count is taken after
        // unitIn. The later request must add none and leave the limit at 0 W.
        const auto calls = other->acPowerCalls.size();
        leaving.setMaxAcPower(20000.0);
        EXPECT_EQ(other->acPowerCalls.size(), calls);
        EXPECT_DOUBLE_EQ(other->maxACPower, 0.0);
    }
}

TEST_F(NadrelReadings, MaximumAllowedVoltageAndHeatingModeArePassedOn) {
    // The voltage entry is written at Debug level; the level has to be lowered before the call for
    // the entry to be found.
    framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Debug);
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    // The value lands in fComMaxEvVoltage, the field from which voltageRange() picks its range in
    // series mode.
    unit.setMaxAllowedVoltage(850.0);
    EXPECT_DOUBLE_EQ(pu->fComMaxEvVoltage, 850.0);
    auto entry = events.find("Set maximum allowed voltage to 850.0 V");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, LogLevel::Debug);
    unit.setHeatingMode(true);
    EXPECT_EQ(pu->heatingCalls, std::vector<bool>{true});
}

TEST_F(NadrelReadings, HardwareLimitChangeAnnouncesTheUnitName) {
    auto pu = makeFake();
    {
        Nadrel& unit = makeUnit(pu);
        (void)unit;
        pu->limitsChanged();
        // Two changes in a row give two queued announcements; they are not merged.
        pu->limitsChanged();
        EXPECT_EQ(hwLimits.size(), 2u);
        // Taking one announcement out leaves one in the queue, which is the single entry expected
        // at the end of the test.
        EXPECT_EQ(hwLimits.tryGet(), std::optional<std::string>("PowerUnit1"));
        // This destroys the wrapper while the test's own pointer keeps the fake alive, so the fake
        // can still signal a change afterwards.
        units.clear();
    }
    pu->limitsChanged();  // the wrapper is gone: nothing happens
    EXPECT_EQ(hwLimits.size(), 1u);
}

TEST_F(NadrelReadings, PlainReadingsComeFromThePowerUnit) {
    auto pu = makeFake();
    pu->fMessuredVoltage = 401.5;
    // The negative sign stands for discharging and must come through unchanged.
    pu->fMessuredCurrent = -12.25;
    pu->iMessuredMaxTemp = 61;
    pu->bInputRelais = true;
    pu->warnings = true;
    pu->powerUnitType = domain::PowerUnitType::INFY_BEG;
    pu->powerUnitRev = "B2";
    pu->ModuleErrors = {{.moduleName = "M1", .errorCode = 7, .description = "fan"}};
    Nadrel& unit = makeUnit(pu);
    EXPECT_EQ(unit.name(), "PowerUnit1");
    EXPECT_DOUBLE_EQ(unit.measuredVoltage(), 401.5);
    EXPECT_DOUBLE_EQ(unit.measuredCurrent(), -12.25);
    EXPECT_EQ(unit.maxInternalTemperature(), 61);
    EXPECT_TRUE(unit.acRelayState());
    EXPECT_TRUE(unit.puWarnings());
    EXPECT_EQ(unit.powerUnitType(), domain::PowerUnitType::INFY_BEG);
    EXPECT_EQ(unit.powerUnitRev(), "B2");
    // An assertion, so that the test stops here on an empty list instead of indexing into it.
    ASSERT_EQ(unit.getErrors().size(), 1u);
    EXPECT_EQ(unit.getErrors()[0].errorCode, 7u);
}

TEST_F(NadrelReadings, AcRelaySwitchOnIsDelayedAfterARecentSwitchOn) {
    auto pu = makeFake();
    pu->isReady = false;  // stays in INITIALIZATION
    Nadrel& unit = makeUnit(pu);
    // Lets the runner start before a target is requested.
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return pu->bInputRelais; }, 1.0));
    // Reference point for the spacing between two switch-ons. It is taken as soon as the relay
    // reads closed.
    const double firstOn = loop.monotonic();
    EXPECT_EQ(pu->relayCalls, std::vector<bool>{true});  // the first switch-on is not delayed
    auto changed = events.find("Change AC relay from False to True");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->level, LogLevel::Info);

    // The relay is opened; the next pass may close it only 0.5 s after the last switch-on.
    loop.advance(0.05);
    // The target is still LINKED, so the next runner pass asks for the relay again. That comes
    // well within 0.5 s of the first switch-on and is deferred.
    unit.openAcRelay();
    ASSERT_TRUE(loop.runUntil([&] { return events.find("AC relay switching delay for 0.5 sec.").has_value(); }, 1.0));
    EXPECT_EQ(events.count("AC relay switching delay"), 1u);
    EXPECT_FALSE(pu->bInputRelais);
    ASSERT_TRUE(loop.runUntil([&] { return pu->bInputRelais; }, 1.0));
    // The 1e-9 absorbs floating-point error in the virtual clock; the 0.11 s bounds how late the
    // deferred switch-on may come.
    EXPECT_GE(loop.monotonic() - firstOn, Nadrel::AC_RELAY_SWITCH_ON_DELAY - 1e-9);
    EXPECT_LE(loop.monotonic() - firstOn, Nadrel::AC_RELAY_SWITCH_ON_DELAY + 0.11);
    EXPECT_EQ(pu->relayCalls, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(events.count("AC relay switching delay"), 1u);  // one deferred switch-on at a time
    // Another second shows that the deferred switch-on does not fire a second time.
    loop.advance(1.0);
    EXPECT_EQ(pu->relayCalls, (std::vector<bool>{true, false, true}));
}

// The command follows what the state wants, whatever the feedback reads: a feedback that drops
// keeps the relay commanded closed (no second switch-on), and one that reads open while the
// relay is closed does not keep it from being commanded open. A disagreement lasting past the
// settling time is a fault, told once until the two agree again.
TEST_F(NadrelReadings, TheAcRelayIsCommandedFromTheStateAndAFeedbackThatDisagreesIsAFault) {
    auto pu = makeFake();
    pu->isReady = false;  // stays in INITIALIZATION
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return pu->bInputRelais; }, 1.0));
    EXPECT_FALSE(unit.superviseAcRelay());
    pu->bInputRelais = false;  // the feedback drops
    loop.advance(1.0);
    EXPECT_EQ(pu->relayCalls, std::vector<bool>{true});
    // This call already sees the disagreement, which has lasted 1 s and is still within the
    // settling time. The wait that follows then outlasts that time.
    EXPECT_FALSE(unit.superviseAcRelay());
    loop.advance(Nadrel::AC_RELAY_SETTLING_TIME + 0.1);
    // The second member is false for a relay that reads open against its command and true for one
    // that reads closed.
    EXPECT_EQ(unit.superviseAcRelay(), (tarn::Nadrel::AcRelayFault{"AC relay feedback reads open while commanded closed", false}));
    EXPECT_FALSE(unit.superviseAcRelay()) << "once";
    // The feedback already reads open here. An opening that was skipped on that ground would leave
    // the false out of relayCalls.
    unit.setNewState(S::IDLE);
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    EXPECT_EQ(pu->relayCalls, (std::vector<bool>{true, false}));
    // Command and feedback agree again, which ends the first fault and lets the next disagreement
    // be reported.
    EXPECT_FALSE(unit.superviseAcRelay()) << "they agree";
    pu->bInputRelais = true;  // welded
    // The disagreement is new, so this call reports nothing; the fault follows after the settling
    // time.
    EXPECT_FALSE(unit.superviseAcRelay());
    loop.advance(Nadrel::AC_RELAY_SETTLING_TIME + 0.1);
    EXPECT_EQ(unit.superviseAcRelay(), (tarn::Nadrel::AcRelayFault{"AC relay feedback reads closed while commanded open", true}));
}

TEST_F(NadrelReadings, SwitchOffDropsADeferredSwitchOn) {
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return pu->bInputRelais; }, 1.0));
    loop.advance(0.05);
    unit.openAcRelay();  // the next pass defers its switch-on
    ASSERT_TRUE(loop.runUntil([&] { return events.find("AC relay switching delay").has_value(); }, 1.0));
    // Back to IDLE before the deferred switch-on is due: it must not close the relay.
    unit.setNewState(S::IDLE);
    ASSERT_TRUE(settleIn(unit, S::IDLE, 1.0));
    // Far beyond the 0.5 s switching delay: a deferred switch-on that was still pending would have
    // closed the relay by now and added a third entry to relayCalls.
    loop.advance(2.0);
    EXPECT_FALSE(pu->bInputRelais);
    EXPECT_EQ(pu->relayCalls, (std::vector<bool>{true, false}));
}

TEST_F(NadrelReadings, RelayAndEnableRequestsThatAreAlreadyMetDoNothing) {
    // With Debug entries let through, the two searches below would also find a change logged at
    // that level.
    framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Debug);
    auto pu = makeFake();
    Nadrel& unit = makeUnit(pu);
    loop.advance(1.0);  // the idle routine asks for relay off and enable off
    // The relay and the enable signal are already off, so the requests must produce neither a
    // command nor a log entry.
    EXPECT_TRUE(pu->relayCalls.empty());
    EXPECT_FALSE(events.find("Change AC relay"));
    EXPECT_FALSE(events.find("Change hardware enable signal"));
    (void)unit;
}
