// The charging power path on virtual time: a consumer's profile from CREATE to its emptied hub
// entry, with the battery's voltage and current as the measure, and the fault paths that must
// each end in a safe state.

#include "PowerPathBench.hpp"

#include "domain/PlugAction.hpp"
#include "domain/PlugValues.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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


// Each fault ends in a safe state: units released, relays open, no current.
TEST(PowerPath, AModuleSilencedMidChargeEndsTheChargeSafely) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(40.0);
    b.cabinet->module(2)->setSilent(true);
    ASSERT_TRUE(b.run([&] { return b.consumer->phase() == sim::SimPowerConsumer::Phase::Idle; }, 30.0)) << b.log.all();
    EXPECT_THAT(b.consumer->endCause(), ::testing::HasSubstr("module error")) << b.consumer->endCause();
    ASSERT_TRUE(b.run([&] { return b.safe() && b.hubEntryEmpty(); }, 40.0)) << b.describe();
}

TEST(PowerPath, AnOverheatingModuleIsDeratedThenSwitchedOffAndTheChargeEnds) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(60.0);
    // Hot but below its limit: the unit derates and the battery gets less.
    b.cabinet->module(1)->setHeatBias(60.0);
    ASSERT_TRUE(b.run([&] { return b.batteryCurrent() < 55.0; }, 120.0)) << b.batteryCurrent() << " A";
    EXPECT_EQ(b.consumer->phase(), sim::SimPowerConsumer::Phase::Charging);
    // Over its limit: OVER_TEMPERATURE switches it off and the charge ends.
    b.cabinet->module(1)->setHeatBias(120.0);
    ASSERT_TRUE(b.run([&] { return b.consumer->phase() == sim::SimPowerConsumer::Phase::Idle; }, 300.0)) << b.log.all();
    EXPECT_FALSE(b.cabinet->module(1)->outputOn());
    ASSERT_TRUE(b.run([&] { return b.safe(); }, 40.0)) << b.batteryCurrent() << " A";
}

TEST(PowerPath, UnitsWhoseModulesAreAllFaultedNeverDeliverAndTheChargeEnds) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    // The consumer does not hear the module errors: the stack's own reports decide.
    b.forwardModuleErrors = false;
    for (int address : {1, 2, 3, 4}) b.cabinet->module(address)->setModuleFault(true);
    b.consumer->startCharging(420.0, 40.0);
    double most = 0.0;
    ASSERT_TRUE(b.run([&] {
        most = std::max(most, b.batteryCurrent());
        return b.consumer->phase() == sim::SimPowerConsumer::Phase::Idle;
    }, 60.0)) << b.describe();
    EXPECT_LT(most, 0.5);
    ASSERT_TRUE(b.run([&] { return b.safe() && b.hubEntryEmpty(); }, 40.0)) << b.describe();
}

TEST(PowerPath, AConsumerThatFallsSilentHasItsUnitsReleasedAfterHalfASecond) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(40.0);
    b.consumer->setSilent(true);
    const double silentSince = b.loop.monotonic();
    ASSERT_TRUE(b.run([&] { return b.unit(PU0).targetState() != VelkarUnitState::LINKED; }, 5.0)) << b.log.all();
    EXPECT_GE(b.loop.monotonic() - silentSince, 0.45);
    EXPECT_LE(b.loop.monotonic() - silentSince, 1.0);
    ASSERT_TRUE(b.run([&] { return b.safe(); }, 40.0)) << b.batteryCurrent() << " A";
}

TEST(PowerPath, AGridCodeExceptionReleasesTheLinkedUnitsAndTheConsumerHearsIt) {
    PowerPathBench b({.deviceType = "folgate&charge",
                      .system = {{"IO", {{"AT_640", {{"MainsDetection", "GridProtection"}}}}}},
                      .gridProtectionRelay = true,
                      .controllerCanId = 0x13});
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();
    b.chargeAt(40.0);
    b.relay->exception = true;
    ASSERT_TRUE(b.run([&] { return b.consumer->phase() == sim::SimPowerConsumer::Phase::Idle; }, 5.0)) << b.log.all();
    EXPECT_EQ(b.consumer->endCause(), "grid code exception");
    EXPECT_NE(b.unit(PU0).targetState(), VelkarUnitState::LINKED);
    ASSERT_TRUE(b.run([&] { return b.safe(); }, 40.0)) << b.batteryCurrent() << " A";
}

// The same exception while the stack discharges the battery for a consumer that ignores the
// status and goes on asking for the discharge: the released units stop in both directions
// within seconds (no ramp-down watchdog), and no AC relay opens while current flows.
TEST(PowerPath, AGridCodeExceptionStopsADischargeTheConsumerGoesOnAskingFor) {
    PowerPathBench b({.deviceType = "folgate&charge",
                      .system = {{"IO", {{"AT_640", {{"MainsDetection", "GridProtection"}}}}}},
                      .gridProtectionRelay = true,
                      .controllerCanId = 0x13,
                      .consumerIgnoresStatus = true});
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();
    b.chargeAt(40.0);
    b.consumer->setRequest(380.0, -40.0);
    ASSERT_TRUE(b.run([&] { return b.batteryCurrent() < -35.0; }, 10.0)) << b.describe();
    double currentAtOpening = 0.0;
    bool opened = false;
    const double since = b.loop.monotonic();
    b.relay->exception = true;
    ASSERT_TRUE(b.run([&] { return std::abs(b.batteryCurrent()) < 2.0; }, 70.0)) << b.describe();
    EXPECT_LT(b.loop.monotonic() - since, 5.0) << b.describe();
    ASSERT_TRUE(b.run(
        [&] {
            if (!opened && b.relaysOpen()) {
                opened = true;
                currentAtOpening = b.batteryCurrent();
            }
            return opened;
        },
        70.0))
        << b.describe();
    EXPECT_LT(std::abs(currentAtOpening), 2.0);
    EXPECT_EQ(b.log.count("Reset target state"), 0u) << b.log.all();
    EXPECT_EQ(b.consumer->phase(), sim::SimPowerConsumer::Phase::Charging);  // it never stopped asking
}

// A request that is not a number never reaches the stack: the link drops the datagram, the last
// valid request holds and the loop goes on (the control loop's own handling of one is tested on
// the stack alone).
TEST(PowerPath, ANonFiniteRequestIsDroppedByTheLinkAndTheLoopGoesOn) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(40.0);
    b.consumer->setRequest(std::nan(""), 40.0);
    b.loop.advance(0.2);
    EXPECT_TRUE(b.batteryAt(40.0)) << b.batteryCurrent() << " A";
    b.consumer->setRequest(420.0, 20.0);
    ASSERT_TRUE(b.run([&] { return b.batteryAt(20.0); }, 10.0)) << b.batteryCurrent() << " A";
}

}  // namespace

namespace {

using namespace powerpath;

// Once over the real links: the hub's WebSocket server and clients on 127.0.0.1 and the UDP
// power-flow datagrams, on a real loop within real-time bounds.
// A simulated vehicle at a plug draws its power through the plug's consumer: its current demand
// makes the stack charge, the plug measures what the stack reports, and its end ends the charge.
// A charge the consumer ends on its own (a module error) stops the vehicle's.
TEST(PowerPath, ASimulatedVehicleChargesThroughThePlugsConsumer) {
    using domain::PlugValues;
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    framework::TaskManager tasks(b.loop, "Test");
    // 420 V x 60 A asked for.
    sim::SimChargeController plug(b.loop, b.router, tasks, {.name = "Plug0", .chargingPower = 25200.0});
    plug.drawPowerFrom(*b.consumer);
    auto& vehicle = plug.simulation();
    const auto authenticate = [&] {
        vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    };
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});

    for (const char* ending : {"vehicle stops", "module error"}) {
        SCOPED_TRACE(ending);
        vehicle.plugIn("Plug0");
        authenticate();
        ASSERT_EQ(plug.getGenericState(), PlugValues::S_CURRENT_DEMAND);
        ASSERT_TRUE(b.run([&] { return b.charging() && b.batteryAt(60.0); }, 30.0)) << b.describe();
        vehicle.publishValues();
        const double energy = vehicle.values("Plug0").Energy;
        b.loop.advance(60.0);
        vehicle.publishValues();
        // 60 A at the battery's 396 V, as the stack measures it.
        EXPECT_NEAR(vehicle.values("Plug0").MeasuredPower, 396.0 * 60.0, 300.0);
        EXPECT_NEAR(vehicle.values("Plug0").Energy - energy, 396.0 * 60.0 / 60.0, 10.0);

        if (std::string(ending) == "vehicle stops") {
            vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::STOP_ACTION});
            EXPECT_EQ(b.consumer->phase(), sim::SimPowerConsumer::Phase::Idle);
        } else {
            b.consumer->onModuleError(domain::PowerModuleErrorMsg{.errorInfo = "overtemperature", .affectedPowerUnit = "PowerUnit0"});
            ASSERT_TRUE(b.run([&] { return plug.getGenericState() == PlugValues::S_CHARGING_END; }, 1.0));
        }
        ASSERT_TRUE(b.run([&] { return b.safe() && b.hubEntryEmpty(); }, 40.0)) << b.describe();
        vehicle.publishValues();
        EXPECT_EQ(vehicle.values("Plug0").MeasuredPower, 0.0);
        vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION});
        vehicle.plugOut("Plug0");
        ASSERT_EQ(plug.getGenericState(), PlugValues::S_READY);
    }
}

// A 50 kW session limited by the charging profiles in force (a TxProfile of 7 kW; a
// ChargePointMaxProfile of 16 A on 3 phases): the power at the plug is within the limit two
// control periods after it came and stays there; lifted, the session gets its 50 kW again.
TEST(PowerPath, AProfileLimitHoldsThePowerAtThePlugAndLiftingItRestoresIt) {
    using domain::PlugValues;
    for (const double limit : {7000.0, 3 * 230.0 * 16.0}) {
        SCOPED_TRACE(limit);
        PowerPathBench b;
        ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
        framework::TaskManager tasks(b.loop, "Test");
        sim::SimChargeController plug(b.loop, b.router, tasks, {.name = "Plug0", .chargingPower = 50000.0});
        plug.drawPowerFrom(*b.consumer);
        auto& vehicle = plug.simulation();
        vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
        vehicle.plugIn("Plug0");
        vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
        const double full = 50000.0 / 420.0;
        ASSERT_TRUE(b.run([&] { return b.charging() && b.batteryAt(full); }, 30.0)) << b.describe();
        const auto power = [&] { return b.batteryVoltage() * b.batteryCurrent(); };
        const auto measured = [&] {
            vehicle.publishValues();
            return vehicle.values("Plug0").MeasuredPower;
        };
        EXPECT_GT(measured(), 45000.0);

        // The plug's control period: its charge conditions are checked once per period.
        const double period = sim::SimChargeController::CHECK_CHARGE_CONDITIONS_INTERVAL;
        const double start = b.loop.monotonic();
        b.consumer->setPowerLimit(limit);
        ASSERT_TRUE(b.run([&] { return power() <= limit && measured() <= limit; }, 2 * period))
            << power() << " W\n" << b.describe();
        std::printf("power at the %.0f W limit after %.2f s\n", limit, b.loop.monotonic() - start);
        for (int i = 0; i < 300; ++i) {
            b.loop.advance(0.1);
            ASSERT_LE(power(), limit) << "after " << b.loop.monotonic() - start << " s";
            ASSERT_LE(measured(), limit);
        }
        // Not starved either: close to the limit.
        EXPECT_GT(power(), 0.9 * limit);

        b.consumer->setPowerLimit(std::nullopt);
        ASSERT_TRUE(b.run([&] { return b.batteryAt(full); }, 10.0)) << b.describe();
        EXPECT_GT(measured(), 45000.0);
    }
}

// The grid operator's ripple control at 0 %: the hub grants no grid power, the stack delivers
// none while the charge stays up; lifted, the charge gets its current again.
TEST(PowerPath, RippleControlAtZeroPercentTakesThePowerToZeroAndLiftingItRestoresIt) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(60.0);
    b.limiter.setAllowedPowerPercent(0.0);
    ASSERT_TRUE(b.run([&] { return std::abs(b.batteryCurrent()) < 0.5; }, 10.0)) << b.describe();
    b.loop.advance(30.0);
    EXPECT_LT(std::abs(b.batteryCurrent()), 0.5) << b.describe();
    EXPECT_TRUE(b.charging()) << b.describe();
    b.limiter.setAllowedPowerPercent(100.0);
    ASSERT_TRUE(b.run([&] { return b.batteryAt(60.0); }, 10.0)) << b.describe();
}

// Without the hub no grant is live: a consumer whose hub link is lost mid-charge ramps its
// request to zero within its ramp time and ends the charge at its bound; the stack then
// releases its units.
TEST(PowerPath, AHubLinkLostMidChargeRampsTheRequestToZeroAndEndsTheCharge) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(60.0);
    const double lostAt = b.loop.monotonic();
    b.consumer->setServiceStatus(tarn::SetServiceState{.serviceId = PLUG0, .status = tarn::ServiceState::FAULT});
    const auto& profile = b.consumer->profileId();
    const auto request = [&] { return b.stack->powerFlowServer()->getRequest(profile).currentRequest; };
    b.loop.advance(0.5);
    EXPECT_GT(request(), 0.0);
    EXPECT_LT(request(), 60.0) << "ramping down";
    ASSERT_TRUE(b.run([&] { return request() == 0.0; }, 2.0)) << request() << " A";
    EXPECT_LE(b.loop.monotonic() - lostAt, sim::SimPowerConsumerOptions{}.linkLossRampTime + 0.2);
    ASSERT_TRUE(b.run([&] { return b.consumer->phase() == sim::SimPowerConsumer::Phase::Idle; }, 3.0));
    EXPECT_EQ(b.consumer->endCause(), "hub link lost");
    EXPECT_LE(b.loop.monotonic() - lostAt, sim::SimPowerConsumerOptions{}.linkLossBound + 0.2);
    ASSERT_TRUE(b.run([&] { return std::abs(b.batteryCurrent()) < 0.5; }, 10.0)) << b.describe();
    ASSERT_TRUE(b.run([&] { return b.safe(); }, 40.0)) << b.describe();
}

// The stream stays within what the hub granted: a 100 A request with the consumer's current
// limited to 0-10 A at the hub streams 10 A.
TEST(PowerPath, TheStreamedRequestStaysWithinTheGrant) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.limiter.setOutputCurrentLimit(PLUG0, {0.0, 10.0});
    b.consumer->startCharging(420.0, 100.0);
    ASSERT_TRUE(b.run([&] { return b.charging(); }, 30.0)) << b.log.all();
    b.loop.advance(3.0);
    ASSERT_TRUE(b.consumer->lastResponse());
    EXPECT_EQ(b.consumer->lastResponse()->assignedCurrentRange, (domain::Range{0.0, 10.0}));
    EXPECT_NEAR(b.stack->powerFlowServer()->getRequest(b.consumer->profileId()).currentRequest, 10.0, 1e-9);
    EXPECT_TRUE(b.batteryAt(10.0)) << b.describe();
}

TEST(PowerPathRealLinks, ChargesOverTheHubWebSocketAndTheUdpPowerFlowLink) {
    PowerPathBench b({.realLinks = true});
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 30.0)) << b.describe();
    b.chargeAt(40.0);
    EXPECT_EQ(b.presentUnits(), std::vector<std::string>{PU0});
    b.consumer->stopCharging();
    ASSERT_TRUE(b.run([&] { return b.safe() && b.hubEntryEmpty(); }, 30.0)) << b.describe();
}

}  // namespace
