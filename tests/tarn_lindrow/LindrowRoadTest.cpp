// The power profile manager on the capability manager of an all-in-one charger: the road of a
// DC profile from the consumer's CREATE to its emptied store entry, the sender checks, the
// creation that must not cut a running session's only unit, and the forced deletion.

#include "tarn_lindrow/LindrowBench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace tarn;
using namespace tarn::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(TarnLindrowRoad, DcProfileFromCreateToItsEmptiedEntry) {
    LindrowBench bench;
    const PowerProfileResponse created = bench.send(PLUG0, "CREATE");
    EXPECT_EQ(created.state, PowerProfileResponseCode::OK);
    ASSERT_THAT(created.profileId, SizeIs(8));
    const std::string id = created.profileId;
    EXPECT_EQ(created.assignedMinCurrentSetpoint, 1.0);
    EXPECT_EQ(created.assignedVoltageRange, (domain::Range{200.0, 500.0}));

    // The stack of the primary unit gets CREATE with that unit and an empty set-point map.
    auto requests = bench.sentTo(STACK, "PowerProfileSourceRequest");
    ASSERT_THAT(requests, ::testing::Not(IsEmpty()));
    EXPECT_EQ(requests[0].at("profileAction"), "CREATE");
    EXPECT_EQ(requests[0].at("assignedUnits"), Json::array({PU0}));
    EXPECT_EQ(requests[0].at("assignedSetPoint"), Json::object());

    // The evaluation pass follows: grid power and the power-flow address, no switch yet.
    bench.settle();
    auto profile = bench.profileOf(PLUG0);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->assignedGridPowerRange, (domain::Range{0.0, 20000.0}));
    EXPECT_EQ(profile->powerFlowServerAddress, "127.0.0.1");
    EXPECT_THAT(bench.sentTo(SWITCH, "PowerProfileSwitchRequest"), IsEmpty());

    // The stack reports the unit synchronised: the switch matrix is asked to close the output.
    bench.stackReports(id, {.synchronizedUnits = {PU0}});
    auto switches = bench.sentTo(SWITCH, "PowerProfileSwitchRequest");
    ASSERT_THAT(switches, SizeIs(1));
    EXPECT_EQ(switches[0].at("profileAction"), "CREATE");
    EXPECT_EQ(switches[0].at("assignedDCOuts"), (Json{{OUT0, nullptr}}));
    EXPECT_EQ(switches[0].at("allowLowVoltageSwitchOnCreate"), false);  // the primary unit

    // Closed and delivering: ACTIVE, and the consumer hears the present ranges.
    bench.switchReports(id, {OUT0});
    bench.stackReports(id, {.synchronizedUnits = {PU0},
                            .present = {{PU0, {{0.0, 30000.0}, {0.0, 200.0}}}},
                            .voltage = {150.0, 920.0}});
    bench.settle();
    EXPECT_EQ(profile->profileStatus, ProfileStatus::ACTIVE);
    EXPECT_EQ(profile->presentPowerUnits, std::vector<std::string>{PU0});
    auto updates = bench.sentTo(PLUGS, "PowerProfileResponse");
    ASSERT_THAT(updates, ::testing::Not(IsEmpty()));
    EXPECT_EQ(updates.back().at("presentPowerRange"), Json::array({0.0, 30000.0}));
    EXPECT_EQ(updates.back().at("powerFlowServerAddress"), "127.0.0.1");
    EXPECT_EQ(updates.back().at("state"), "OK");
    const auto stackUpdates = bench.sentTo(STACK, "PowerProfileSourceRequest");
    EXPECT_EQ(stackUpdates.back().at("profileAction"), "UPDATE");
    EXPECT_EQ(stackUpdates.back().at("presentUnits"), Json::array({PU0}));
    EXPECT_EQ(stackUpdates.back().at("assignedSetPoint"), (Json{{STACK, 1.0}}));

    // TERMINATE: zeroed ranges at once, the stack told, then the road back to an empty entry.
    const PowerProfileResponse ended = bench.send(PLUG0, "TERMINATE");
    EXPECT_EQ(ended.state, PowerProfileResponseCode::OK);
    EXPECT_EQ(ended.profileId, id);
    EXPECT_EQ(ended.assignedCurrentRange, (domain::Range{0.0, 0.0}));
    EXPECT_EQ(bench.sentTo(STACK, "PowerProfileSourceRequest").back().at("profileAction"),
              "TERMINATE");
    bench.stackReports(id, {});  // ramped down
    EXPECT_EQ(bench.sentTo(SWITCH, "PowerProfileSwitchRequest").back().at("profileAction"),
              "TERMINATE");
    EXPECT_EQ(bench.sentTo(SWITCH, "PowerProfileSwitchRequest").back().at("assignedDCOuts"),
              Json::object());
    bench.switchReports(id, {});
    bench.settle();
    EXPECT_TRUE(bench.lindrow->powerProfiles().contains(PLUG0));
    EXPECT_FALSE(bench.profileOf(PLUG0));
    EXPECT_THAT(bench.hub.log.containing(
                    "Successfully cleared the power profile. All resources were freed."),
                SizeIs(1));
    // Nothing left reserved: the next CREATE gets the unit again.
    EXPECT_EQ(bench.send(PLUG0, "CREATE").state, PowerProfileResponseCode::OK);
    EXPECT_TRUE(bench.profileOf(PLUG0));
    EXPECT_EQ(bench.profileOf(PLUG0)->assignedPowerUnits, std::vector<std::string>{PU0});
}

TEST(TarnLindrowRoad, RequestForAConsumerOfAnotherClientIsRefused) {
    LindrowBench bench;
    struct Case {
        const char* name;
        const char* action;
    };
    for (const Case c : {Case{"create", "CREATE"}, Case{"update", "UPDATE"},
                         Case{"terminate", "TERMINATE"}}) {
        SCOPED_TRACE(c.name);
        bench.hub.log.clear();
        auto answer = bench.deliver("1234-PS0", "PowerProfileRequest",
                                    LindrowBench::request(PLUG0, c.action));
        ASSERT_TRUE(answer);
        const auto response = buildRecord<PowerProfileResponse>(answer->payload);
        EXPECT_EQ(response.state, PowerProfileResponseCode::REQUEST_INVALID);
        EXPECT_EQ(response.serviceId, PLUG0);
        EXPECT_FALSE(bench.lindrow->powerProfiles().contains(PLUG0));
        EXPECT_THAT(bench.hub.log.containing("that it does not host. Refused."), SizeIs(1));
    }
    // A running profile is not ended by another client either.
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    auto answer = bench.deliver("9999", "PowerProfileRequest", LindrowBench::request(PLUG0, "TERMINATE"));
    EXPECT_EQ(answer->payload.at("state"), "REQUEST_INVALID");
    EXPECT_EQ(bench.profileOf(PLUG0)->profileStatus, ProfileStatus::INITIALIZING);
    EXPECT_EQ(bench.profileOf(PLUG0)->id, id);
}

TEST(TarnLindrowRoad, AnswersCountOnlyFromAskedClientsForWhatTheyHost) {
    LindrowBench bench;
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    bench.settle();
    auto profile = bench.profileOf(PLUG0);
    bench.hub.server.sent.clear();

    // The plug's own client forges a stack answer and a switch answer: nothing changes.
    bench.stackReports(id, {.synchronizedUnits = {PU0}, .present = {{PU0, {{0.0, 1.0}, {0.0, 1.0}}}}},
                       PLUGS);
    bench.switchReports(id, {OUT0}, "OK", PLUGS);
    EXPECT_THAT(bench.sentTo(SWITCH, "PowerProfileSwitchRequest"), IsEmpty());
    EXPECT_TRUE(profile->assignedDCOuts.empty());
    EXPECT_TRUE(profile->presentDCOuts.empty());
    EXPECT_FALSE(profile->lastPowerProfileSourceResponses.contains(PLUGS));
    EXPECT_THAT(bench.hub.log.containing("that was not asked for this profile. Dropped."), SizeIs(2));

    // The asked stack naming a unit of another stack: that unit does not count.
    bench.stackReports(id, {.synchronizedUnits = {"9999-PS0-PowerUnit0"}});
    EXPECT_THAT(bench.sentTo(SWITCH, "PowerProfileSwitchRequest"), IsEmpty());
    EXPECT_THAT(bench.hub.log.containing("reported units it does not host"), SizeIs(1));
    bench.settle();
    EXPECT_EQ(profile->profileStatus, ProfileStatus::INITIALIZING);

    // The switch matrix, not asked yet, reports its own output closed for the profile: present.
    bench.switchReports(id, {OUT0});
    EXPECT_EQ(profile->presentDCOuts.size(), 1u);
    EXPECT_TRUE(profile->presentDCOuts.contains(OUT0));
}

TEST(TarnLindrowRoad, RefusedCreationLeavesTheRunningSessionItsOnlyUnit) {
    LindrowBench bench;
    auto& graph = bench.hub.horbel->interconnection();
    // Plug0 gets unit 1 through the relay while its own unit is out of service.
    graph.changeServiceState(PU0, ServiceState::UNAVAILABLE);
    graph.setReserved(PU0, "9999-Plug1");
    const auto first = bench.send(PLUG0, "CREATE");
    ASSERT_EQ(first.state, PowerProfileResponseCode::OK);
    auto running = bench.profileOf(PLUG0);
    ASSERT_EQ(running->assignedPowerUnits, std::vector<std::string>{PU1});
    graph.setAvailable(PU0);
    graph.changeServiceState(PU0, ServiceState::READY);
    bench.settle();
    bench.hub.log.clear();

    // Plug3's primary unit is unit 1, the running profile's only unit: refused, and unit 1 with
    // its route stays with Plug0.
    const auto refused = bench.send(PLUG3, "CREATE");
    EXPECT_EQ(refused.state, PowerProfileResponseCode::ERROR);
    EXPECT_THAT(bench.hub.log.containing("Cannot remove primary unit 1234-PS0-PowerUnit1 from "
                                         "running profile " +
                                         first.profileId),
                SizeIs(1));
    EXPECT_EQ(graph.getReservationHolder(PU1), PLUG0);
    EXPECT_TRUE(bench.hub.horbel->isServiceAvailable(PU1, PLUG0));
    EXPECT_EQ(bench.hub.horbel->getAssignedPowerUnits(PLUG0, {PU1}), std::vector<std::string>{PU1});
    bench.settle();
    EXPECT_EQ(running->assignedPowerUnits, std::vector<std::string>{PU1});

    // Its single unit is not its primary one: the first switch request may merge below 50 V,
    // later ones may not.
    bench.stackReports(first.profileId, {.synchronizedUnits = {PU1}});
    bench.stackReports(first.profileId, {.synchronizedUnits = {PU1}});
    const auto switches = bench.sentTo(SWITCH, "PowerProfileSwitchRequest");
    ASSERT_THAT(switches, SizeIs(2));
    EXPECT_EQ(switches[0].at("profileAction"), "CREATE");
    EXPECT_EQ(switches[0].at("allowLowVoltageSwitchOnCreate"), true);
    EXPECT_EQ(switches[0].at("assignedDCOuts"), (Json{{OUT0, nullptr}, {OUT1, OUT0}}));
    EXPECT_EQ(switches[1].at("profileAction"), "UPDATE");
    EXPECT_EQ(switches[1].at("allowLowVoltageSwitchOnCreate"), false);
    EXPECT_THAT(bench.hub.log.containing("Allowing relay merge with < 50V"), SizeIs(1));
}

TEST(TarnLindrowRoad, ProfileStillHoldingUnitsIsDeletedOnceItsSwitchOpened) {
    LindrowBench bench;
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    bench.stackReports(id, {.synchronizedUnits = {PU0}});
    bench.switchReports(id, {OUT0});
    bench.stackReports(id, {.synchronizedUnits = {PU0},
                            .present = {{PU0, {{0.0, 30000.0}, {0.0, 200.0}}}}});
    bench.settle();
    bench.hub.server.sent.clear();
    bench.send(PLUG0, "TERMINATE");
    bench.settle();
    // The switch is told to open at once, not only once the stack answers.
    const auto switches = bench.sentTo(SWITCH, "PowerProfileSwitchRequest");
    ASSERT_THAT(switches, SizeIs(1));
    EXPECT_EQ(switches[0].at("profileAction"), "TERMINATE");
    // The stack never lets go and the switch, still there, never answers: past the 30 s the
    // closed output and what it connects stay with the profile, no one else is routed over them.
    auto& graph = bench.hub.horbel->interconnection();
    for (int check = 0; check < 2; ++check) {
        bench.hub.loop.advance(30.0);
        bench.settle();
        ASSERT_TRUE(bench.profileOf(PLUG0));
        EXPECT_EQ(graph.getReservationHolder(OUT0), PLUG0);
        EXPECT_EQ(graph.getReservationHolder(PU0), PLUG0);
        EXPECT_FALSE(bench.hub.horbel->isServiceAvailable(OUT0, PLUG3));
    }
    EXPECT_EQ(bench.send(PLUG3, "CREATE").state, PowerProfileResponseCode::OK);
    EXPECT_THAT(bench.profileOf(PLUG3)->assignedPowerUnits, ::testing::Not(::testing::Contains(PU0)));
    EXPECT_THAT(bench.hub.log.containing("still closed by their switch"), SizeIs(2));
    EXPECT_THAT(bench.hub.log.containing("Could not clear all resources"), IsEmpty());
    // Open: the profile goes (by the next pass, at the latest by the next check).
    bench.switchReports(id, {});
    bench.hub.loop.advance(30.0);
    bench.settle();
    EXPECT_FALSE(bench.profileOf(PLUG0));
    EXPECT_NE(graph.getReservationHolder(PU0), PLUG0);
    EXPECT_NE(graph.getReservationHolder(OUT0), PLUG0);

    // A profile the pass has finished already is left alone by its timer.
    const auto second = bench.send(PLUG0, "CREATE").profileId;
    bench.send(PLUG0, "TERMINATE");
    bench.settle();
    EXPECT_FALSE(bench.profileOf(PLUG0));
    bench.hub.log.clear();
    bench.hub.loop.advance(30.0);
    bench.settle();
    EXPECT_THAT(bench.hub.log.containing("Could not clear all resources"), IsEmpty());
    (void)second;
}

// A switch that is gone leaves its outputs out of service: the profile is deleted by force
// after the 30 s, and nothing is routed over them until the switch is back.
TEST(TarnLindrowRoad, AProfileWhoseSwitchIsGoneIsDeletedAndItsOutputsStayOutOfService) {
    LindrowBench bench;
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    bench.stackReports(id, {.synchronizedUnits = {PU0}});
    bench.switchReports(id, {OUT0});
    bench.settle();
    bench.send(PLUG0, "TERMINATE");
    bench.settle();
    bench.hub.server.loseConnection(SWITCH);
    bench.settle();
    bench.hub.loop.advance(30.0);
    bench.settle();
    EXPECT_FALSE(bench.profileOf(PLUG0));
    EXPECT_FALSE(bench.hub.horbel->isServiceAvailable(OUT0, PLUG3));
    EXPECT_FALSE(bench.hub.horbel->isServiceReady(OUT0));
}

}  // namespace

namespace {

TEST(TarnLindrowRoad, UnitPassesToTheConsumerThatReservedIt) {
    LindrowBench bench;
    // Plug0 charges on both units, unit 1 through the relay.
    const auto a = bench.send(PLUG0, "CREATE", {0.0, 10.0}, {0.0, 10.0}).profileId;
    auto holder = bench.profileOf(PLUG0);
    auto second = bench.hub.horbel->getPowerUnit(PLUG0);
    ASSERT_EQ(second, PU1);
    bench.lindrow->_updateAssignedServices(PLUG0, ServiceAssignment::ADD_POWER_UNIT, PU1);
    ASSERT_EQ(holder->assignedPowerUnits, (std::vector<std::string>{PU0, PU1}));
    holder->profileStatus = ProfileStatus::ACTIVE;
    bench.hub.server.sent.clear();

    // Step 1: Plug3 wants its primary unit 1, one of two units of Plug0: it reserves it.
    bench.hub.log.clear();
    const auto b = bench.send(PLUG3, "CREATE");
    ASSERT_EQ(b.state, PowerProfileResponseCode::OK);
    auto wanting = bench.profileOf(PLUG3);
    EXPECT_EQ(wanting->reservedPowerUnits, std::vector<std::string>{PU1});
    EXPECT_TRUE(wanting->assignedPowerUnits.empty());
    EXPECT_THAT(bench.hub.log.containing("Profile " + a + " is occupying 1234-PS0-PowerUnit1"),
                SizeIs(1));

    // Step 2: Plug0's next pass drops unit 1 and tells its stack.
    bench.settle();
    EXPECT_EQ(holder->assignedPowerUnits, std::vector<std::string>{PU0});
    bool toldWithoutUnit1 = false;
    for (const auto& r : bench.sentTo(STACK, "PowerProfileSourceRequest"))
        toldWithoutUnit1 = toldWithoutUnit1 ||
                           (r.at("profileId") == a && r.at("assignedUnits") == Json::array({PU0}));
    EXPECT_TRUE(toldWithoutUnit1);

    // Step 3: the stack reports unit 1 free for Plug0's profile: it goes to Plug3.
    bench.hub.server.sent.clear();
    bench.stackReports(a, {.freeUnits = {PU1}});
    EXPECT_EQ(wanting->assignedPowerUnits, std::vector<std::string>{PU1});
    EXPECT_TRUE(wanting->reservedPowerUnits.empty());
    const auto requests = bench.sentTo(STACK, "PowerProfileSourceRequest");
    ASSERT_THAT(requests, ::testing::Not(IsEmpty()));
    EXPECT_EQ(requests.front().at("profileId"), b.profileId);
    EXPECT_EQ(requests.front().at("profileAction"), "CREATE");
    EXPECT_EQ(requests.front().at("assignedUnits"), Json::array({PU1}));
}

}  // namespace

namespace {

// Two plugs start at once and the stack refuses both creations while its own check still holds
// the units: the retried update of the first reports the other plug's unit among the stack's
// free units before the other plug's retry links it. That unit stays with the other plug.
TEST(TarnLindrowRoad, UnitFreeAtTheStackStaysWithTheOtherPlugThatHoldsIt) {
    LindrowBench bench;
    const auto a = bench.send(PLUG0, "CREATE").profileId;
    const auto b = bench.send(PLUG3, "CREATE").profileId;
    auto other = bench.profileOf(PLUG3);
    ASSERT_EQ(other->assignedPowerUnits, std::vector<std::string>{PU1});
    auto& graph = bench.hub.horbel->interconnection();
    ASSERT_EQ(graph.getOccupier(PU1), PLUG3);
    bench.hub.log.clear();

    bench.stackReports(a, {.freeUnits = {PU1}});
    bench.settle();
    EXPECT_EQ(graph.getOccupier(PU1), PLUG3);
    EXPECT_EQ(graph.getReservationHolder(PU1), PLUG3);
    EXPECT_EQ(other->assignedPowerUnits, std::vector<std::string>{PU1});
    EXPECT_THAT(bench.hub.log.containing("Cleared active route"), IsEmpty());
    EXPECT_THAT(bench.hub.log.containing("Released service"), IsEmpty());

    // Its stack links it: the other plug's outputs follow, a route is there.
    bench.hub.log.clear();
    bench.stackReports(b, {.synchronizedUnits = {PU1}});
    EXPECT_THAT(bench.hub.log.containing("No route between"), IsEmpty());
    EXPECT_FALSE(other->assignedDCOuts.empty());
}

}  // namespace
