// Thresholds of the state routines, with a power unit whose readings the test sets by hand.

#include "NadrelTestSupport.hpp"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarntest;
using framework::LogLevel;
using S = VelkarUnitState;

namespace {

// Checks the limits at which the state routines move on: the voltage match that ends a ramp-up,
// the power and current that end a ramp-down, the zeroing of commands before IDLE and the opening
// of the AC relay. A test brings a unit to the state in question, changes the fake's readings and
// lets virtual time run. A changed reading takes effect when the runner next passes, so the tests
// wait for a new state or let enough time go by to show that it stays away.
class NadrelRoutines : public NadrelFixture {};

}  // namespace

TEST_F(NadrelRoutines, RampUpCountsTwoVoltsAsSynchronised) {
    struct Case {
        double measured;
        bool linked;
    };
    // The limit of 2 V belongs to the match and holds on both sides of 400 V: 402.0 and 398.0
    // link, 402.1 and 397.9 do not.
    const std::vector<Case> cases{{402.1, false}, {397.9, false}, {402.0, true}, {398.0, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        auto pu = makeFake();
        pu->puName = "Unit" + std::to_string(n++);
        Nadrel& unit = unitIn(pu, S::RAMP_UP);  // the primary unit's line is at 400 V
        pu->fMessuredVoltage = c.measured;
        if (c.linked) {
            EXPECT_TRUE(settleIn(unit, S::LINKED, 0.5));
        } else {
            // A full second, twice the time a matching unit gets to link, shows that the unit
            // really stays in RAMP_UP.
            loop.advance(1.0);
            EXPECT_EQ(unit.currentState(), S::RAMP_UP);
        }
    }
}

TEST_F(NadrelRoutines, RampUpNeverCommandsANegativeVoltage) {
    framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Debug);
    auto pu = makeFake();
    pu->isReady = true;
    pu->fCableCheckCurrent = 1.5;
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    // The data has to be there before the link request, because a unit without it initializes as
    // the primary unit and skips the ramp-up. With inOpenLoad false there is no load to wait for.
    unit.setPrimaryPowerUnit(std::make_shared<PrimaryUnitData>(
        PrimaryUnitData{.measuredVoltage = -5.0, .maxEvVoltage = 500.0, .inOpenLoad = false}));
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::RAMP_UP; }, 1.0));
    // Leaves the ramp-up routine a moment to issue its first commands after the state has changed.
    loop.advance(0.05);
    // The primary unit's -5 V is raised to 0 V for the command, while the external voltage below
    // is handed on as -5 V. The current is the cable-check current of 1.5 A.
    EXPECT_DOUBLE_EQ(pu->fComVoltage, 0.0);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, 1.5);
    EXPECT_EQ(pu->externalVoltages.back(), -5.0);
    EXPECT_EQ(pu->acPowerCalls.back(), std::make_pair(5000.0, false));
    const auto entry = events.find(
        "Ramp-up ongoing. Primary unit ready (measured voltage:  -5.0 V, open load: False). "
        "Start ramping now...");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, LogLevel::Debug);
}

TEST_F(NadrelRoutines, RampDownEndsOnlyWithoutPowerAndBelowTwoAmperes) {
    auto pu = makeFake();
    // With no current flowing, the remaining power is what holds the unit in RAMP_DOWN.
    pu->fMessuredCurrent = 0.0;
    Nadrel& unit = unitIn(pu, S::RAMP_DOWN);  // iMaxPower 1000 W: no end
    loop.advance(1.0);
    EXPECT_EQ(unit.currentState(), S::RAMP_DOWN);
    EXPECT_EQ(pu->acPowerCalls.back(), std::make_pair(0.0, true));
    pu->iMaxPower = 0.0;
    // The power is gone now, so the current decides. Its magnitude counts and 2.0 A is still too
    // much in either direction, whereas the -1.9 A below ends the ramp-down.
    for (double current : {2.0, -2.0}) {
        pu->fMessuredCurrent = current;
        loop.advance(1.0);
        EXPECT_EQ(unit.currentState(), S::RAMP_DOWN) << current;
    }
    pu->fMessuredCurrent = -1.9;
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 0.5));
    EXPECT_TRUE(events.find("No remaining output power (measured:   0.0 V,  -1.9 A). Release unit."));
}

TEST_F(NadrelRoutines, CommandsAreZeroedOnePassBeforeIdle) {
    auto pu = makeFake();
    Nadrel& unit = unitIn(pu, S::RELEASE);
    // Stand for the last commands, which RELEASE keeps until the unit is due for IDLE.
    pu->fComVoltage = 400.0;
    pu->fComCurrent = 20.0;
    // The target turns to IDLE when the release delay is over, while the current state is still
    // RELEASE. The zeroing is expected in that gap.
    ASSERT_TRUE(loop.runUntil([&] { return unit.targetState() == S::IDLE; }, 5.0));
    loop.advance(0.05);
    EXPECT_EQ(unit.currentState(), S::RELEASE);
    EXPECT_DOUBLE_EQ(pu->fComVoltage, 0.0);
    EXPECT_DOUBLE_EQ(pu->fComCurrent, 0.0);
    ASSERT_TRUE(settleIn(unit, S::IDLE, 0.2));
}

TEST_F(NadrelRoutines, LinkArrivingJustBeforeIdleKeepsItsPrimaryUnitData) {
    auto pu = makeFake();
    Nadrel& unit = unitIn(pu, S::RELEASE);
    ASSERT_TRUE(loop.runUntil([&] { return unit.targetState() == S::IDLE; }, 5.0));
    loop.advance(0.05);  // the release routine has handed over to the idle routine
    ASSERT_EQ(unit.currentState(), S::RELEASE);
    // Drops earlier entries, so that the search at the end covers this link alone.
    events.clear();
    unit.setPrimaryPowerUnit(std::make_shared<PrimaryUnitData>());  // still in open load
    unit.setNewState(S::LINKED);
    // The idle routine runs first, then the unit initializes as an additional unit.
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == S::WAIT_FOR_LOAD_APPLICATION; }, 2.0));
    // This entry would mean that the idle routine had wiped the new data and that the unit had
    // taken itself for the primary one.
    EXPECT_FALSE(events.find("Directly proceeding to linked state for primary unit"));
}

// The idle routine opens the AC relay: a current that still flows after the commands were zeroed
// holds it closed until it vanishes, and for at most RELAY_OPEN_CURRENT_TIMEOUT.
TEST_F(NadrelRoutines, TheAcRelayOpensOnlyOnceTheCurrentHasVanishedOrItsWaitIsOver) {
    struct Case {
        const char* name;
        double current;          // A, measured when the delayed IDLE request comes
        double vanishesAfter;    // s after it; negative: never
        double relayOpensAfter;  // s after it, at most
        bool error;              // the relay opened under current
    };
    // Currents below 2 A count as vanished, so -1.9 A does not delay the opening while 2.0 A holds
    // it until the time-out. The 0.25 s on top of each wait leaves room for the runner's passes.
    const Case cases[] = {
        {"no current", 0.0, -1.0, 0.25, false},
        {"1.9 A discharging", -1.9, -1.0, 0.25, false},
        {"a current that vanishes", 30.0, 1.0, 1.25, false},
        {"a discharge that vanishes", -30.0, 0.5, 0.75, false},
        {"a current that never vanishes", 2.0, -1.0, Nadrel::RELAY_OPEN_CURRENT_TIMEOUT + 0.25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pu = makeFake();
        pu->puName = c.name;
        Nadrel& unit = unitIn(pu, S::RELEASE);
        // Without a closed relay at the start the loop below would take it for opened at once.
        ASSERT_TRUE(pu->bInputRelais);
        pu->fMessuredCurrent = c.current;
        events.clear();
        ASSERT_TRUE(loop.runUntil([&] { return unit.targetState() == S::IDLE; }, 5.0));
        const double since = loop.monotonic();
        double openedAt = -1.0;
        double currentAtOpening = 0.0;
        ASSERT_TRUE(loop.runUntil(
            [&] {
                // The condition also plays the load: it runs between the loop's steps and removes
                // the current when its time has come.
                if (c.vanishesAfter >= 0 && loop.monotonic() - since >= c.vanishesAfter)
                    pu->fMessuredCurrent = 0.0;
                if (!pu->bInputRelais && openedAt < 0) {
                    openedAt = loop.monotonic() - since;
                    // Kept from the moment of opening, because the current may change later.
                    currentAtOpening = pu->fMessuredCurrent;
                }
                return openedAt >= 0;
            },
            10.0));
        EXPECT_LE(openedAt, c.relayOpensAfter);
        if (c.error) {
            EXPECT_GE(openedAt, Nadrel::RELAY_OPEN_CURRENT_TIMEOUT);
            const auto entry = events.find("did not vanish: opening the AC relay");
            ASSERT_TRUE(entry) << events.all();
            EXPECT_EQ(entry->level, LogLevel::Error);
        } else {
            EXPECT_LT(std::abs(currentAtOpening), Nadrel::RAMP_DOWN_CURRENT_THRESHOLD);
            EXPECT_FALSE(events.find("did not vanish"));
        }
        // IDLE is reached in the time-out case too, with the current still flowing.
        EXPECT_TRUE(settleIn(unit, S::IDLE, 1.0));
        EXPECT_DOUBLE_EQ(pu->fComCurrent, 0.0);
    }
}
