// The power path keeps serving the rightful charges around a fault: a unit the stack takes out
// leaves the hub's routing and comes back once its cause has passed; a request beyond what the
// units give today is served as far as they can; a short hub blip, or a record the blip took,
// does not cost the charge or the next one.

#include "PowerPathBench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace powerpath;
using tarn::ServiceState;

// The AC-relay faults the stack reports, per affected unit, as the central system hears them
// (module errors on the charger's router).
struct RelayFaultsHeard {
    explicit RelayFaultsHeard(framework::Router& router) {
        router.registerHandler<domain::PowerModuleErrorMsg>([this](const domain::PowerModuleErrorMsg& error) {
            if (error.errorInfo.find("AC relay") != std::string::npos) ++count[error.affectedPowerUnit];
        });
    }
    std::map<std::string, int> count;
};

ServiceState hubState(PowerPathBench& b, const char* unit) {
    return b.horbel->interconnection().getStateOfNode(unit);
}

struct UnitFaultCase {
    const char* name;
    // Applied while the plug charges at 40 A from PowerUnit0.
    std::function<void(PowerPathBench&)> fault;
    bool welded;
};

// A table of relay faults: the unit is out of the hub's routing at once,
// the fault reaches the central system once per unit, the next session on the plug charges (from
// the other unit while the first is out), and a glitch or a board that speaks again brings the
// unit back; a welded relay keeps it out.
TEST(PowerPathUnitFaults, AUnitTakenOutIsRoutedAroundReportedOnceAndBackWhenItsCausePassed) {
    const std::vector<UnitFaultCase> cases{
        {"welded relay after a session",
         [](PowerPathBench& b) {
             b.cabinet->board(b.boardId)->setWelded(1, true);
             b.consumer->stopCharging();
         },
         true},
        {"feedback lost 2.5 s",
         [](PowerPathBench& b) {
             b.cabinet->board(b.boardId)->setFeedbackLost(1, true);
             b.loop.advance(2.5);
             b.cabinet->board(b.boardId)->setFeedbackLost(1, false);
         },
         false},
        {"IO board silent 3.5 s",
         [](PowerPathBench& b) {
             b.cabinet->board(b.boardId)->setSilent(true);
             b.loop.advance(3.5);
             b.cabinet->board(b.boardId)->setSilent(false);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PowerPathBench b;
        RelayFaultsHeard heard(b.router);
        ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();
        b.chargeAt(40.0);
        ASSERT_EQ(b.presentUnits(), std::vector<std::string>{PU0});
        c.fault(b);
        // The stack takes PowerUnit0 out; the hub has it out of its routing.
        ASSERT_TRUE(b.run([&] { return heard.count[std::string("PowerUnit0")] > 0; }, 30.0)) << b.describe() << "\n"
                                                                                            << b.log.all();
        if (b.consumer->phase() != sim::SimPowerConsumer::Phase::Idle) b.consumer->stopCharging();
        // Released and no current (a welded relay stays closed).
        ASSERT_TRUE(b.run(
            [&] { return b.allUnitsReleased() && b.near(b.batteryCurrent(), 0.0, 0.5) && b.hubEntryEmpty(); }, 40.0))
            << b.describe();
        if (c.welded) {
            ASSERT_TRUE(b.run([&] { return hubState(b, PU0) == ServiceState::FAULT; }, 5.0));
            EXPECT_EQ(b.unit(PU0).serviceState(), ServiceState::FAULT);
        } else {
            // Back once the feedback agrees again, at the stack and at the hub.
            ASSERT_TRUE(b.run(
                [&] {
                    return b.unit(PU0).serviceState() == ServiceState::READY && hubState(b, PU0) == ServiceState::READY &&
                           b.unit(PU1).serviceState() == ServiceState::READY && hubState(b, PU1) == ServiceState::READY;
                },
                30.0))
                << b.describe() << "\n" << b.log.all();
        }
        ASSERT_EQ(b.consumer->serviceStatus(), ServiceState::READY);

        // The next session on the plug charges.
        b.log.clear();
        b.chargeAt(40.0);
        if (c.welded) {
            EXPECT_EQ(b.presentUnits(), std::vector<std::string>{PU1});
        }
        b.loop.advance(30.0);
        EXPECT_TRUE(b.batteryAt(40.0)) << b.describe();
        for (const auto& [unit, count] : heard.count) EXPECT_EQ(count, 1) << unit;
        if (c.welded) {
            EXPECT_EQ(hubState(b, PU0), ServiceState::FAULT) << "out until a reset";
        } else {
            EXPECT_EQ(hubState(b, PU0), ServiceState::READY);
        }
        b.consumer->stopCharging();
        ASSERT_TRUE(b.run([&] { return b.hubEntryEmpty(); }, 40.0)) << b.describe();
    }
}

// Both units out: the plug can no longer charge at all and is out of service at the hub; back in
// service once a unit is.
TEST(PowerPathUnitFaults, APlugWithNoUnitLeftIsUnavailableUntilOneReturns) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();
    b.chargeAt(40.0);
    b.cabinet->board(b.boardId)->setWelded(1, true);
    b.cabinet->board(b.boardId)->setFeedbackLost(2, true);
    b.consumer->stopCharging();
    // The second unit idles with its relay open: its lost feedback agrees. Linked for the next
    // charge it disagrees and goes out too.
    ASSERT_TRUE(b.run([&] { return hubState(b, PU0) == ServiceState::FAULT && b.hubEntryEmpty(); }, 40.0))
        << b.describe();
    b.consumer->startCharging(420.0, 40.0);
    ASSERT_TRUE(b.run([&] { return hubState(b, PU1) == ServiceState::FAULT; }, 60.0)) << b.describe() << b.log.all();
    ASSERT_TRUE(b.run([&] { return b.consumer->serviceStatus() == ServiceState::UNAVAILABLE; }, 10.0))
        << b.describe();
    if (b.consumer->phase() != sim::SimPowerConsumer::Phase::Idle) b.consumer->stopCharging();
    ASSERT_TRUE(b.run([&] { return b.allUnitsReleased() && !b.cabinet->board(b.boardId)->relayClosed(2); }, 40.0))
        << b.describe();
    b.cabinet->board(b.boardId)->setFeedbackLost(2, false);
    ASSERT_TRUE(b.run([&] { return b.consumer->serviceStatus() == ServiceState::READY; }, 30.0)) << b.describe();
    EXPECT_EQ(hubState(b, PU1), ServiceState::READY);
    EXPECT_EQ(hubState(b, PU0), ServiceState::FAULT);
}

// A request beyond what the units give today is served as far as they can, and the charge is
// kept: units derated when the profile was made and back since; 520 V asked of 500 V units.
TEST(PowerPathAdmission, ARequestBeyondTodaysCapabilityIsClampedAndTheChargeKept) {
    struct Case {
        const char* name;
        double voltage, current;
        double expected;
        bool derateAtStart;
    };
    const std::vector<Case> cases{
        {"derated to 20 A at the start, 60 A once recovered", 420.0, 60.0, 60.0, true},
        {"520 V on 500 V units", 520.0, 40.0, 40.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PowerPathBench b;
        ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0)) << b.log.all();
        if (c.derateAtStart) {
            for (int address : {1, 2, 3, 4}) b.cabinet->module(address)->setAvailableCurrent(5.0);
            b.consumer->startCharging(420.0, 20.0);
            ASSERT_TRUE(b.run([&] { return b.charging(); }, 30.0)) << b.describe();
            for (int address : {1, 2, 3, 4}) b.cabinet->module(address)->setAvailableCurrent(40.0);
            b.loop.advance(3.0);
            b.consumer->setRequest(c.voltage, c.current);
        } else {
            b.consumer->startCharging(c.voltage, c.current);
            ASSERT_TRUE(b.run([&] { return b.charging(); }, 30.0)) << b.describe();
        }
        ASSERT_TRUE(b.run([&] { return b.batteryAt(c.expected, 1.5); }, 30.0))
            << b.describe() << " granted " << b.consumer->lastResponse()->assignedCurrentRange.second << " streamed "
            << b.stack->powerFlowServer()->getRequest(b.consumer->profileId()).currentRequest;
        b.loop.advance(10.0);
        EXPECT_TRUE(b.charging()) << b.describe();
        EXPECT_TRUE(b.batteryAt(c.expected, 1.5)) << b.describe();
        EXPECT_EQ(b.log.count("Connection to power flow client lost"), 0u);
    }
}

// A 0.3 s blip of the plugs' hub link: the hub keeps the profile, the consumer's current comes
// back with the link and the charge goes on past the link-loss bound.
TEST(PowerPathHubBlip, AShortBlipKeepsTheCharge) {
    PowerPathBench b;
    ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
    b.chargeAt(60.0);
    b.hubPtr->dropClient("1234");
    ASSERT_TRUE(b.run([&] { return b.consumer->serviceStatus() == ServiceState::FAULT; }, 1.0));
    b.loop.advance(0.3);
    b.reconnectPlugs();
    ASSERT_TRUE(b.run([&] { return b.consumer->serviceStatus() == ServiceState::READY; }, 2.0)) << b.describe();
    b.loop.advance(sim::SimPowerConsumerOptions{}.linkLossBound + 3.0);
    EXPECT_TRUE(b.charging()) << b.describe();
    EXPECT_TRUE(b.batteryAt(60.0)) << b.describe();
    EXPECT_EQ(b.consumer->endCause(), "");
}

// A CREATE or a TERMINATE that the link did not write as it dropped goes out again on the next
// link: the charge is granted, the hub's entry of an ended charge is gone and the next is served.
TEST(PowerPathHubBlip, ARecordLostAsTheLinkDropsIsSentAgainOnTheNextLink) {
    for (const char* action : {"CREATE", "TERMINATE"}) {
        SCOPED_TRACE(action);
        PowerPathBench b;
        ASSERT_TRUE(b.run([&] { return b.ready(); }, 60.0));
        if (std::string(action) == "TERMINATE") b.chargeAt(40.0);
        b.plugLink->loseNext = action;
        if (std::string(action) == "CREATE")
            b.consumer->startCharging(420.0, 40.0);
        else
            b.consumer->stopCharging();
        ASSERT_TRUE(b.run([&] { return b.plugLink->lost == 1; }, 2.0));
        ASSERT_FALSE(b.plugClient->isConnected());
        b.loop.advance(0.3);
        b.reconnectPlugs();
        if (std::string(action) == "TERMINATE") {
            ASSERT_TRUE(b.run([&] { return b.hubEntryEmpty() && b.safe(); }, 40.0)) << b.describe();
            b.consumer->startCharging(420.0, 40.0);
        }
        ASSERT_TRUE(b.run([&] { return b.charging() && b.batteryAt(40.0); }, 30.0)) << b.describe() << "\n" << b.log.all();
        EXPECT_EQ(std::count(b.plugLink->actions.begin(), b.plugLink->actions.end(), std::string(action)), 1)
            << "written once";
    }
}

}  // namespace
