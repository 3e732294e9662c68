// Power stack controller: the kinds of stack profile at creation, the end of a profile that no
// unit ever linked to, and a unit that drops out of a fully synchronized profile.

#include "VelkarTestSupport.hpp"

using namespace tarntest;
using tarn::PowerProfileAction;
using tarn::PowerProfileResponseCode;
using tarn::VelkarUnitState;

namespace {

// Adds a heating cycle under the test's control to the shared fixture. startHeating() launches the
// cycle as a task, heating() runs the loop until it has taken hold, and setting heatingDone lets
// it finish.
class VelkarProfileLifeTest : public VelkarFixture {
  protected:
    // The caller keeps the task to ask later whether the cycle is still running. The cycle only
    // starts to make progress when the loop runs, so follow this with heating().
    framework::TaskPtr startHeating(std::vector<std::string> units) {
        return framework::Task::create(loop,
                                       stack->applyHeatingCycle(std::move(units), heatingDone));
    }
    // True once the heating profile has at least one synchronized unit, false if that takes more
    // than 10 s of loop time. The profile does not exist until the cycle has created it, hence the
    // null check before its units are read.
    bool heating() {
        return loop.runUntil(
            [&] {
                const tarn::Sulvane* p = stack->findProfile(tarn::Velkar::HEATING_PROFILE_ID);
                return p && !p->synchronizedUnits.empty();
            },
            10.0);
    }
    // Destroyed before the base fixture's members, so it depends on TearDown having dropped the
    // stack that was given a reference to it.
    framework::AsyncEvent heatingDone{loop};
};

// ---------------------------------------------------------------- test profiles

TEST_F(VelkarProfileLifeTest,
       ATestProfileGetsItsFakePrimaryUnitAndNeitherDisablesNorWaitsForHeating) {
    // `line` is the log text expected for the row. It shows the unit list after units of other
    // stacks were taken out, and the voltage rounded to one decimal.
    struct Case {
        std::string name;
        std::string profileId;
        std::vector<std::string> units;
        double voltage;
        std::string line;
    };
    // 1000.04 is logged as 1000.0V, yet the fake primary unit must carry the unrounded 1000.04.
    // The self check's own profile id gets no special handling when it comes with the action TEST.
    // In the last row only the PS0 unit is left in the logged list.
    const std::vector<Case> cases{
        {"plain",
         "T1",
         {id("PowerUnit1")},
         400.0,
         "Created test profile T1 with ['0042-PS0-PowerUnit1'] and voltage of 400.0V"},
        {"one decimal",
         "T2",
         {id("PowerUnit1")},
         1000.04,
         "Created test profile T2 with ['0042-PS0-PowerUnit1'] and voltage of 1000.0V"},
        {"id of a local profile",
         std::string(tarn::Velkar::SELF_CHECK_PROFILE_ID),
         {id("PowerUnit1")},
         800.0,
         "Created test profile VELKAR-SELF-CHECK with ['0042-PS0-PowerUnit1'] and voltage of "
         "800.0V"},
        {"units of another stack",
         "T3",
         {"0042-PS1-PowerUnit1", id("PowerUnit1")},
         500.0,
         "Created test profile T3 with ['0042-PS0-PowerUnit1'] and voltage of 500.0V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, and build() passes on whatever simUnits holds. Without the
        // clear, the second row would hand the stack two units named PowerUnit1.
        simUnits.clear();
        addUnit("PowerUnit1");
        addUnit("PowerUnit2");
        tarn::Velkar& s = build();
        // A heating cycle runs on the other unit: a test profile leaves it alone.
        auto cycle = startHeating({id("PowerUnit2")});
        ASSERT_TRUE(heating());
        // Drops what the self check and the heating cycle logged, so that the searches below see
        // only what the test profile causes.
        events.clear();
        // The clock is virtual and moves only when something waits for time to pass. An unchanged
        // time after deliver() therefore shows that the request was handled without any timed
        // wait.
        const double t0 = loop.monotonic();
        // The upper end of the requested voltage range becomes the fake primary unit's voltage, so
        // 400.0 here is read back as 400.0 below.
        deliver("PowerProfileSourceRequest",
                request(c.profileId, "TEST", c.units, {}, {0.0, c.voltage}));
        EXPECT_DOUBLE_EQ(loop.monotonic(), t0) << "no wait for heating units";
        EXPECT_TRUE(events.find(c.line)) << events.all();
        EXPECT_FALSE(events.find("Created power profile"));
        EXPECT_FALSE(events.find("Using external primary power unit"));
        // The event stays clear and the cycle on PowerUnit2 is still running, where a CREATE
        // request would have set the event.
        EXPECT_FALSE(s.getDisableHeatingEvent().is_set());
        EXPECT_FALSE(cycle->done());
        const auto primary = s.primaryUnit(c.profileId);
        ASSERT_TRUE(primary);
        EXPECT_DOUBLE_EQ(primary->measuredVoltage, c.voltage);
        EXPECT_DOUBLE_EQ(primary->maxEvVoltage, c.voltage);
        EXPECT_FALSE(primary->inOpenLoad);
        // Only the target is checked: deliver() returns when the message is handled, which may be
        // before the unit has ramped up.
        EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->targetState(), VelkarUnitState::LINKED);
        EXPECT_TRUE(events.find("Add unit to power profile " + c.profileId +
                                " as additional unit. Profile has fake primary unit"));
        // Ends the cycle while its stack still exists. The event has to be cleared again
        // afterwards, or the next row's cycle would find it set from the start.
        heatingDone.set();
        ASSERT_TRUE(loop.runUntil([&] { return cycle->done(); }, 5.0));
        heatingDone.clear();
        // build() constructs the new stack before the assignment drops the old one. Resetting here
        // and running what is ready keeps two stacks from being alive on the same loop and fakes.
        stack.reset();
        loop.runReady();
    }
}

// ---------------------------------------------------------------- end of a profile

TEST_F(VelkarProfileLifeTest,
       AProfileTerminatedBeforeAnyUnitLinkedIsRemovedAndHeatingAllowedAgain) {
    // `neverReady` holds the simulated unit in its ramp-up.
    struct Case {
        std::string name;
        bool neverReady;
        std::vector<std::string> units;
        double linkingFor;  // s between creation and termination
    };
    // Every row must reach TERMINATE with no synchronized unit. addUnit() sets a ready delay of
    // 1.0 s, so even a healthy unit could not link within 0.5 s. In the last row the local unit is
    // not asked to link at all.
    const std::vector<Case> cases{
        {"terminated at once", false, {id("PowerUnit1")}, 0.0},
        {"terminated while its unit ramps up", true, {id("PowerUnit1")}, 0.5},
        {"only units of another stack", false, {"0042-PS1-PowerUnit1"}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simUnits.clear();
        addUnit("PowerUnit1");
        tarn::Velkar& s = build();
        // Set only after build(), because the self check that build() runs to its end needs a unit
        // that becomes ready.
        simUnits[0]->setNeverReady(c.neverReady);
        // The fake server outlives each row's stack. Emptying its list lets the exact comparison
        // below expect P1 alone, without entries from the self check or the row before.
        flowServer.removed.clear();
        deliver("PowerProfileSourceRequest", request("P1", "CREATE", c.units));
        ASSERT_TRUE(s.getDisableHeatingEvent().is_set());
        loop.advance(c.linkingFor);
        ASSERT_TRUE(s.findProfile("P1"));
        // Guards the premise of the test: had a unit linked already, the termination would take
        // the path of a profile in use.
        ASSERT_TRUE(s.findProfile("P1")->synchronizedUnits.empty());
        deliver("PowerProfileSourceRequest", request("P1", "TERMINATE", {}));
        // Waits for both ends of the teardown, the profile gone from the stack and the unit back
        // in IDLE or on its way there in RELEASE, since they need not happen at the same moment.
        ASSERT_TRUE(loop.runUntil(
            [&] {
                const VelkarUnitState state = s.velkarUnits().at(id("PowerUnit1"))->currentState();
                return s.sulvanes().empty() &&
                       (state == VelkarUnitState::IDLE || state == VelkarUnitState::RELEASE);
            },
            30.0))
            << events.all();
        // Compares the whole list, so a second removal of P1 would fail as well.
        EXPECT_EQ(flowServer.removed, std::vector<std::string>{"P1"});
        EXPECT_FALSE(s.primaryUnit("P1"));
        EXPECT_FALSE(s.getDisableHeatingEvent().is_set());
        EXPECT_TRUE(events.find("Allow heating again"));
        EXPECT_NE(s.velkarUnits().at(id("PowerUnit1"))->targetState(), VelkarUnitState::LINKED);
        // The unit serves the next profile.
        simUnits[0]->setNeverReady(false);
        // A unit still held by the terminated profile could not become P2's synchronized unit.
        // This also covers the row where P1 never asked for PowerUnit1.
        deliver("PowerProfileSourceRequest", request("P2", "CREATE", {id("PowerUnit1")}));
        ASSERT_TRUE(loop.runUntil(
            [&] { return s.findProfile("P2")->synchronizedUnits.size() == 1; }, 30.0));
        stack.reset();
        loop.runReady();
        // Otherwise this row's "Allow heating again" would satisfy the same check in the next row.
        events.clear();
    }
}

// Here the CREATE request is still suspended in its handler when TERMINATE arrives, so two
// handlers for P1 overlap.
TEST_F(VelkarProfileLifeTest, AProfileTerminatedWhileItWaitsForTheHeatingUnitsEndsWithoutLinking) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    auto cycle = startHeating({id("PowerUnit1")});
    ASSERT_TRUE(heating());
    // Not sent through deliver(), which would run the loop until the handler is done and so past
    // the moment the test is about. The task is held here and only the ready work is run, which
    // takes the handler up to its wait.
    auto create = framework::Task::create(
        loop, s._onDravonMessage("PowerProfileSourceRequest",
                                 request("P1", "CREATE", {id("PowerUnit1")}), false));
    loop.runReady();
    ASSERT_FALSE(create->done()) << "waits for the heating unit to release";
    deliver("PowerProfileSourceRequest", request("P1", "TERMINATE", {}));
    // The suspended handler has to come to a normal end by itself. heatingDone is never set in
    // this test, so the cycle does not end through that event.
    ASSERT_TRUE(loop.runUntil([&] { return create->done(); }, 10.0));
    EXPECT_FALSE(create->exception());
    ASSERT_TRUE(loop.runUntil([&] { return s.sulvanes().empty(); }, 30.0)) << events.all();
    // Gives a late link attempt a further second to show itself before the target state is read.
    loop.advance(1.0);
    EXPECT_NE(s.velkarUnits().at(id("PowerUnit1"))->targetState(), VelkarUnitState::LINKED);
    // The hub must not hear of P1 at all, as the profile was gone before its creation was
    // completed.
    for (const auto& r : responses()) EXPECT_NE(r.profileId, "P1") << r.profileState.text();
    EXPECT_FALSE(s.getDisableHeatingEvent().is_set());
}

// ---------------------------------------------------------------- fully synchronized profiles

TEST_F(VelkarProfileLifeTest,
       AUnitThatDropsOutOfAFullySynchronizedProfileLeavesItAndIsReportedFree) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    // The units are requested in the opposite order to the one they were added in. That way the
    // comparison with `both` tells the assigned order from the order of the fixture.
    deliver("PowerProfileSourceRequest",
            request("P1", "CREATE", {id("PowerUnit2"), id("PowerUnit1")}));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 2; }, 30.0));
    // Fully synchronized: the synchronized units take the assigned order.
    const std::vector<std::string> both{id("PowerUnit2"), id("PowerUnit1")};
    EXPECT_EQ(s.findProfile("P1")->synchronizedUnits, both);
    EXPECT_EQ(responses().back().synchronizedUnits, both);

    // From here on responses() holds only what the stack sends because of the drop-out.
    hub.sent.clear();
    // Puts the unit into RELEASE from inside the stack, with no request from the hub, which is how
    // a drop-out looks to the profile.
    s.velkarUnits().at(id("PowerUnit2"))->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
    // The synchronized list shrinks first, and the report to the hub may follow a little later.
    loop.advance(0.2);
    const std::vector<std::string> one{id("PowerUnit1")};
    // Having been fully synchronized, the profile gives up the lost unit altogether: it leaves the
    // assigned units too and shows up as free, both in the report and in the stack.
    EXPECT_EQ(s.findProfile("P1")->assignedUnits, one);
    ASSERT_FALSE(responses().empty());
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    EXPECT_EQ(responses().back().synchronizedUnits, one);
    EXPECT_EQ(responses().back().freeUnits, std::vector<std::string>{id("PowerUnit2")});
    EXPECT_EQ(s.freeUnits(), std::vector<std::string>{id("PowerUnit2")});

    // An update that assigns it again links it anew.
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", both));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    EXPECT_EQ(s.findProfile("P1")->assignedUnits, both);
    // PowerUnit2 is assigned again at once but has its 1.0 s ramp-up ahead, so right after the
    // update only PowerUnit1 is synchronized.
    EXPECT_EQ(s.findProfile("P1")->synchronizedUnits, one);
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit2"))->targetState(), VelkarUnitState::LINKED);
}

// The hub repeats a profile's units in every update, with the present units it learnt: an update
// that leaves this stack's units as they are keeps the list the synchronized units share.
TEST_F(VelkarProfileLifeTest, AnUpdateWithTheSameUnitsKeepsTheSharedListSoADropOutIsFreed) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    const std::vector<std::string> both{id("PowerUnit2"), id("PowerUnit1")};
    const std::vector<std::string> one{id("PowerUnit1")};
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", both));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 2; }, 30.0));
    // Names both units as assigned and as present, exactly as the profile already has them.
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", both, both));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);

    hub.sent.clear();
    s.velkarUnits().at(id("PowerUnit2"))->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
    loop.advance(0.2);
    // The drop-out reaches assignedUnits only while it is the same list as synchronizedUnits. Had
    // the update put an equal copy in its place, this would still hold both units.
    EXPECT_EQ(s.findProfile("P1")->assignedUnits, one);
    ASSERT_FALSE(responses().empty());
    EXPECT_EQ(responses().back().synchronizedUnits, one);

    // The hub's next update names what it was told: the unit is free again, and no update
    // links it anew.
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", one, one));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    EXPECT_EQ(responses().back().freeUnits, std::vector<std::string>{id("PowerUnit2")});
    // The requested list matches the one that is left, so the update itself takes no unit away:
    // PowerUnit2 went when it dropped out.
    EXPECT_EQ(s.findProfile("P1")->unassignedUnits, std::vector<std::string>{});
    EXPECT_NE(s.velkarUnits().at(id("PowerUnit2"))->targetState(), VelkarUnitState::LINKED);
}

// A unit of another stack on a device with one stack: refused without a log line.
TEST_F(VelkarProfileLifeTest, AnUpdateNamingAForeignUnitOnAOneStackDeviceIsRefusedSilently) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    // A copy, so that the check at the end compares with the state before the refused update.
    const auto action = s.findProfile("P1")->profileAction;
    events.clear();
    hub.sent.clear();
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), "0042-PS1-PowerUnit1"}));
    loop.runReady();
    // Exactly one answer is expected, the refusal, and the profile keeps the action it had.
    ASSERT_EQ(responses().size(), 1u);
    EXPECT_EQ(responses()[0].profileId, "P1");
    EXPECT_EQ(responses()[0].profileState, PowerProfileResponseCode::REQUEST_INVALID);
    EXPECT_EQ(s.findProfile("P1")->profileAction, action);
    EXPECT_TRUE(events.entries().empty()) << events.all();
}

// Counterpart to the drop-out from a full profile: with one of two units synchronized, losing it
// must not shrink the assignment.
TEST_F(VelkarProfileLifeTest, AUnitThatDropsOutBeforeTheProfileIsFullySynchronizedStaysAssigned) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2")->setNeverReady(true);
    // The self check is left out because PowerUnit2 never becomes ready.
    tarn::Velkar& s = build(false, false);
    deliver("PowerProfileSourceRequest",
            request("P1", "CREATE", {id("PowerUnit1"), id("PowerUnit2")}));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
    s.velkarUnits().at(id("PowerUnit1"))->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.empty(); }, 30.0));
    // Both units stay assigned and the action is still CREATE, so the profile goes on as one whose
    // creation is not finished.
    const std::vector<std::string> both{id("PowerUnit1"), id("PowerUnit2")};
    EXPECT_EQ(s.findProfile("P1")->assignedUnits, both);
    EXPECT_EQ(s.findProfile("P1")->profileAction, PowerProfileAction::CREATE);
}

// ---------------------------------------------------------------- the link to the other stack

class VelkarOtherStackTest : public VelkarProfileLifeTest {
  protected:
    // The stack's own units begin with 0042-PS0, so the PS1 prefix marks this one as foreign.
    static constexpr const char* OTHER = "0042-PS1-PowerUnit1";

    // Builds the stack with a second stack beside it and without a self check, so nothing has to
    // be waited out. otherAddress is read here, and a test that wants another value must set it
    // before the call.
    tarn::Velkar& buildTwoStack() {
        flowClient = &otherStack;
        std::vector<std::shared_ptr<domain::PowerUnit>> units(simUnits.begin(), simUnits.end());
        stack =
            std::make_unique<tarn::Velkar>(loop, tarn::Velkar::Args{.clientId = CLIENT,
                                                                    .hubClient = &hub,
                                                                    .powerUnits = units,
                                                                    .powerFlowServer = &flowServer,
                                                                    .powerFlowClient = flowClient,
                                                                    .twoStackVariant = true,
                                                                    .otherStack = otherAddress,
                                                                    .startSelfCheck = false});
        loop.runReady();
        return *stack;
    }
    // The stack holds a plain pointer to this fake, which as a member of the derived class is
    // destroyed before the base's members. TearDown drops the stack earlier than that.
    FakePowerFlowClient otherStack;
    net::DatagramPeer otherAddress{"10.0.42.33", 5021};
};

TEST_F(VelkarOtherStackTest, TheStackHoldingTheFirstUnitStartsTheLinkOnceForTheUpdatedProfile) {
    addUnit("PowerUnit1");
    // The fake reports a running link by default, and the stack starts one only when none is
    // active.
    otherStack.active = false;
    tarn::Velkar& s = buildTwoStack();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1"), OTHER}));
    EXPECT_TRUE(otherStack.starts.empty()) << "the creation starts no link";

    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), OTHER}, {id("PowerUnit1"), OTHER}));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    ASSERT_EQ(otherStack.starts.size(), 1u);
    const auto& start = otherStack.starts[0];
    EXPECT_EQ(start.profileId, "P1");
    EXPECT_EQ(start.host, "10.0.42.33");
    EXPECT_EQ(start.port, 5021);
    EXPECT_DOUBLE_EQ(start.sendInterval, tarn::Velkar::POWER_FLOW_UPDATE_INTERVAL);
    EXPECT_DOUBLE_EQ(start.timeoutAfter, tarn::Velkar::POWER_FLOW_PROTOCOL_TIMEOUT);
    // The foreign unit decides about the link but is not taken into this stack's own assignment.
    EXPECT_EQ(s.findProfile("P1")->assignedUnits, std::vector<std::string>{id("PowerUnit1")});

    // A running link is left alone; after a stop the next update starts it again.
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), OTHER}, {id("PowerUnit1"), OTHER}));
    // The first start switched the fake to active, so the count stays at 1.
    EXPECT_EQ(otherStack.starts.size(), 1u);
    otherStack.haltTransmission();
    // Names no present units this time, and the link is started all the same.
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", {id("PowerUnit1"), OTHER}));
    EXPECT_EQ(otherStack.starts.size(), 2u);
}

TEST_F(VelkarOtherStackTest, NoLinkIsStartedWhenTheFirstUnitIsTheOtherStacksOrNoUnitIsForeign) {
    addUnit("PowerUnit1");
    otherStack.active = false;
    buildTwoStack();
    // The first unit belongs to the other stack, so starting the link is not this stack's part,
    // neither at creation nor at the update.
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {OTHER, id("PowerUnit1")}));
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", {OTHER, id("PowerUnit1")}));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    // P2 covers the other condition: its first unit is local, but with no foreign unit there is
    // nothing to link to.
    deliver("PowerProfileSourceRequest", request("P2", "CREATE", {}));
    deliver("PowerProfileSourceRequest", request("P2", "UPDATE", {id("PowerUnit1")}));
    EXPECT_TRUE(otherStack.starts.empty());
}

TEST_F(VelkarOtherStackTest, WithoutTheOtherStacksAddressNoLinkStartsAndAnErrorSaysSo) {
    addUnit("PowerUnit1");
    otherStack.active = false;
    // Must come before buildTwoStack(), which passes the address on to the stack.
    otherAddress = {};
    buildTwoStack();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    // The foreign unit joins only with the update, which is what calls for a link. The update is
    // still answered with OK: a missing address costs the link and not the profile.
    deliver("PowerProfileSourceRequest", request("P1", "UPDATE", {id("PowerUnit1"), OTHER}));
    EXPECT_TRUE(otherStack.starts.empty());
    EXPECT_TRUE(events.find("No address of the other power stack"));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
}

}  // namespace
