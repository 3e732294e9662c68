// The charging power path on virtual time: a consumer's profile from CREATE to its emptied hub
// entry, with the battery's voltage and current as the measure, and the fault paths that must
// each end in a safe state.

#include "PowerPathBench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace powerpath;
using tarn::VelkarUnitState;

TEST(PowerPath, ChargesAt400VAnd100AAddsAndReleasesTheSecondUnitAndEndsSafely) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();

    // One unit (two modules of 40 A): 40 A into the battery (390 V behind 0.1 Ohm).
    b.consumer->startCharging(420.0, 40.0);
    ASSERT_TRUE(b.run([&] { return b.charging(); }, 30.0)) << b.log.all();
    ASSERT_TRUE(b.run([&] { return b.batteryAt(40.0); }, 10.0)) << b.batteryCurrent() << " A " << b.batteryVoltage() << " V";
    EXPECT_EQ(b.presentUnits(), std::vector<std::string>{PU0});
    EXPECT_NE(b.unit(PU1).targetState(), VelkarUnitState::LINKED);

    // 100 A is beyond 95 % of the unit's 80 A: the second unit joins, its output merged.
    b.consumer->setRequest(420.0, 100.0);
    ASSERT_TRUE(b.run([&] { return b.presentUnits().size() == 2 && b.batteryAt(100.0); }, 30.0))
        << b.batteryCurrent() << " A " << b.batteryVoltage() << " V\n" << b.log.all();
    EXPECT_EQ(b.presentUnits(), (std::vector<std::string>{PU0, PU1}));
    EXPECT_NEAR(b.batteryVoltage(), 400.0, 0.3);
    EXPECT_NEAR(b.batteryCurrent(), 100.0, 1.0);
    EXPECT_EQ(b.cabinet->outputLine("PowerUnit1")->joinedTo(), &b.consumer->battery());
    // It holds there.
    b.loop.advance(5.0);
    EXPECT_TRUE(b.batteryAt(100.0)) << b.batteryCurrent() << " A " << b.batteryVoltage() << " V";
    EXPECT_GT(b.telemetryRecords, 0u);

    // 60 A fits below 92 % of what the first unit gives alone: the second is released again.
    b.consumer->setRequest(420.0, 60.0);
    ASSERT_TRUE(b.run([&] { return b.presentUnits().size() == 1 && b.unit(PU1).targetState() != VelkarUnitState::LINKED; }, 30.0))
        << b.log.all();
    ASSERT_TRUE(b.run([&] { return b.batteryAt(60.0); }, 10.0)) << b.batteryCurrent() << " A";
    EXPECT_EQ(b.cabinet->outputLine("PowerUnit1")->joinedTo(), nullptr);
    ASSERT_TRUE(b.run([&] { return !b.cabinet->board(b.boardId)->relayClosed(2); }, 10.0));

    // TERMINATE: every unit IDLE, relays open, modules off, no current, the hub entry empty.
    b.consumer->stopCharging();
    ASSERT_TRUE(b.run([&] { return b.allUnitsReleased() && b.relaysOpen() && b.hubEntryEmpty(); }, 40.0)) << b.log.all();
    EXPECT_TRUE(b.modulesOff());
    EXPECT_NEAR(b.batteryCurrent(), 0.0, 0.5);
    EXPECT_EQ(b.consumer->endCause(), "stopped");
    EXPECT_TRUE(b.stack->sulvanes().empty());
}

}  // namespace
