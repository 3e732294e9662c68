// Power stack controller: heating cycles on the stack's units and how charging profiles end them.

#include "VelkarTestSupport.hpp"

using namespace tarntest;
using tarn::PowerProfileResponseCode;
using tarn::VelkarUnitState;

namespace {

class VelkarHeatingTest : public VelkarFixture {
protected:
    // Hands the fixture's done event to the cycle, so a test ends heating by setting that event.
    // The task advances with the loop, so callers must wait for its effects through heating() or
    // runUntil.
    framework::TaskPtr startCycle(std::vector<std::string> units) {
        return framework::Task::create(loop, stack->applyHeatingCycle(std::move(units), done));
    }
    // Waits up to 10 s for a unit to be synchronized in the heating profile. The profile's
    // existence alone is not enough, because it can be there before a unit has joined it.
    bool heating() {
        return loop.runUntil(
            [&] {
                // Looked up again on each poll, since the profile may not exist yet and the
                // pointer is then null.
                const tarn::Sulvane* p = stack->findProfile(tarn::Velkar::HEATING_PROFILE_ID);
                return p && !p->synchronizedUnits.empty();
            },
            10.0);
    }
    // Shared by the cycles of one test. It stays set until it is cleared, so a second cycle in the
    // same test must clear it first.
    framework::AsyncEvent done{loop};
};

TEST_F(VelkarHeatingTest, AChargingProfileEndsHeatingAndGetsTheUnitWithinSixSeconds) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    auto cycle = startCycle({"PowerUnit1"});  // a bare name: this stack's unit
    ASSERT_TRUE(heating());
    EXPECT_TRUE(simUnits[0]->heatingMode());
    EXPECT_FALSE(s.getDisableHeatingEvent().is_set());

    // The clock is read before deliver() because handling the request can itself use up loop time,
    // as the 5 s wait in the busy unit test shows.
    const double t0 = loop.monotonic();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    // Checked with no loop run after deliver(): the heating cycle has to be over by the time the
    // request has been handled.
    EXPECT_TRUE(cycle->done());
    EXPECT_FALSE(cycle->exception());
    EXPECT_FALSE(simUnits[0]->heatingMode());
    EXPECT_TRUE(events.find("Terminate heating since charging session was started"));
    EXPECT_TRUE(events.find("Successfully released required units from heating."));
    // A response with an empty unit list does not satisfy this wait. Only one that names a linked
    // unit ends it.
    ASSERT_TRUE(loop.runUntil(
        [&] { return !responses().empty() && !responses().back().synchronizedUnits.empty(); },
        10.0));
    EXPECT_LT(loop.monotonic() - t0, 6.0);
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    EXPECT_EQ(responses().back().synchronizedUnits, std::vector<std::string>{id("PowerUnit1")});
    EXPECT_TRUE(s.getDisableHeatingEvent().is_set());
}

TEST_F(VelkarHeatingTest, HeatingIsSkippedWhileDisabledAndEndsWhenTheCabinetIsWarm) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build(false);  // the self check runs: heating is disabled
    loop.runReady();
    auto skipped = startCycle({id("PowerUnit1")});
    // The done event is still clear here, so the cycle can finish only because heating is
    // disabled.
    loop.runReady();
    loop.runReady();
    EXPECT_TRUE(skipped->done());
    EXPECT_TRUE(events.find("Skip heating with power units. Heating is temporarily disabled."));
    EXPECT_FALSE(s.heatingStopped().is_set());
    // Waits for the self check and for its profiles to disappear, so that the next cycle finds
    // heating allowed and the unit free.
    ASSERT_TRUE(loop.runUntil([&] { return s.selfCheckTask()->done() && s.sulvanes().empty(); },
                              40.0));

    auto cycle = startCycle({id("PowerUnit1")});
    ASSERT_TRUE(heating());
    // Setting the event plays the part of a warm cabinet. The cycle reports the temperature limit
    // as its reason for ending.
    done.set();
    ASSERT_TRUE(loop.runUntil([&] { return cycle->done(); }, 1.0));
    EXPECT_TRUE(events.find("Terminate heating since temperature level is above maximum heating level"));
    EXPECT_TRUE(s.heatingStopped().is_set());
    EXPECT_TRUE(done.is_set()) << "the caller's event is left as it was";
    // The cycle ends before its profile does. The profile is only marked TERMINATE here and leaves
    // the list later, once its unit has been released.
    EXPECT_EQ(s.findProfile(tarn::Velkar::HEATING_PROFILE_ID)->profileAction,
              tarn::PowerProfileAction::TERMINATE);
    ASSERT_TRUE(loop.runUntil([&] { return s.sulvanes().empty(); }, 30.0));
}

TEST_F(VelkarHeatingTest, UnknownHeatingUnitsAreSkippedWithAWarning) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    // Two of the three entries are skipped: PowerUnit9 does not exist, and the last one has a
    // known unit name behind another stack's prefix, PS1 instead of PS0. One unit remains
    // assigned.
    auto cycle = startCycle({"PowerUnit9", id("PowerUnit1"), "0042-PS1-PowerUnit1"});
    ASSERT_TRUE(heating());
    EXPECT_EQ(events.count("is not a unit of this stack. Skipped"), 2u);
    EXPECT_EQ(s.findProfile(tarn::Velkar::HEATING_PROFILE_ID)->assignedUnits,
              std::vector<std::string>{id("PowerUnit1")});
    done.set();
    ASSERT_TRUE(loop.runUntil([&] { return cycle->done(); }, 1.0));
    EXPECT_FALSE(cycle->exception());
}

TEST_F(VelkarHeatingTest, ACancelledCycleStillEndsHeatingSoAChargingProfileIsServed) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    auto cycle = startCycle({id("PowerUnit1")});
    ASSERT_TRUE(heating());
    // The done event is never set in this test, so the cleanup checked below has to come from the
    // cancellation path.
    cycle->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return cycle->done(); }, 1.0));
    EXPECT_TRUE(cycle->cancelled());
    EXPECT_FALSE(simUnits[0]->heatingMode());
    EXPECT_TRUE(s.heatingStopped().is_set());
    EXPECT_EQ(s.findProfile(tarn::Velkar::HEATING_PROFILE_ID)->profileAction,
              tarn::PowerProfileAction::TERMINATE);
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    ASSERT_TRUE(loop.runUntil([&] { return !responses().empty(); }, 10.0));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
}

TEST_F(VelkarHeatingTest, ARefusedCycleLeavesTheStopEventAsItFoundIt) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    auto first = startCycle({id("PowerUnit1")});
    ASSERT_TRUE(heating());
    done.set();
    ASSERT_TRUE(loop.runUntil([&] { return first->done(); }, 1.0));
    ASSERT_TRUE(s.findProfile(tarn::Velkar::HEATING_PROFILE_ID)) << "still releasing";

    // If the event stayed set, the second cycle could end because of it, and the test would no
    // longer show the refusal.
    done.clear();
    auto second = startCycle({id("PowerUnit1")});
    ASSERT_TRUE(loop.runUntil([&] { return second->done(); }, 1.0));
    EXPECT_TRUE(events.find("HEATING-PROFILE;Failed to create a profile for heating"));
    // The first cycle set this event. The refused one must not clear it, because no running cycle
    // would be left to set it again for the CREATE that follows.
    EXPECT_TRUE(s.heatingStopped().is_set());

    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    EXPECT_TRUE(events.find("Heating task stopped successfully"));
    ASSERT_TRUE(loop.runUntil([&] { return !responses().empty(); }, 10.0));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
}

TEST_F(VelkarHeatingTest, AUnitThatStaysBusyRefusesTheNewProfileAfterTheTimeLimits) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    auto cycle = startCycle({id("PowerUnit1")});
    ASSERT_TRUE(heating());
    // PowerUnit2 is held linked by another profile the hub created before.
    s.velkarUnits().at(id("PowerUnit2"))->setNewState(VelkarUnitState::LINKED);
    // setNewState only gives the unit a target. The request must not go out before the unit has
    // reached LINKED, or it would not meet a busy unit.
    ASSERT_TRUE(loop.runUntil(
        [&] { return s.velkarUnits().at(id("PowerUnit2"))->currentState() == VelkarUnitState::LINKED; },
        10.0));
    const double t0 = loop.monotonic();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit2")}));
    // The whole wait happens inside deliver(). The heating ends, but PowerUnit2 stays linked, so
    // the request runs through its limits of about 5 s and is then refused.
    EXPECT_NEAR(loop.monotonic() - t0, 5.0, 0.2);
    ASSERT_EQ(responses().size(), 1u);
    EXPECT_EQ(responses()[0].profileState, PowerProfileResponseCode::ERROR);
    EXPECT_TRUE(events.find("Failed to some of the heating units before starting a new profile"));
    EXPECT_TRUE(events.find("[LINKED]"));
}

}  // namespace
