// Node states, route search and power unit selection of the connection representation.

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/Ulbrant.hpp"

#include "tarn_dravon/HubLogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using framework::LogLevel;
using tarn::DCRoute;
using tarn::ServiceState;
using tarn::StaticConnectionData;
using tarn::Ulbrant;
using tarn::test::HubLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// PU0 feeds OUT0 with PLUG0 and PLUG4, PU1 feeds OUT1 with PLUG3 and PLUG1. The constants are in
// that wiring order, which is why the plug numbers are not ascending.
constexpr const char* PU0 = "1234-PS0-PowerUnit0";
constexpr const char* PU1 = "1234-PS0-PowerUnit1";
constexpr const char* OUT0 = "1234-SC0-DCOut0";
constexpr const char* OUT1 = "1234-SC0-DCOut1";
constexpr const char* PLUG0 = "1234-Plug0";
constexpr const char* PLUG4 = "1234-Plug4";
constexpr const char* PLUG3 = "1234-Plug3";
constexpr const char* PLUG1 = "1234-Plug1";

// Gives the node names from power unit to consumer, so a whole route can be compared in one check.
std::vector<std::string> namesOf(const DCRoute& route) {
    std::vector<std::string> out;
    for (const auto& node : route.route) out.push_back(node->name());
    return out;
}

// The all-in-one wiring of a base board: two outputs with two plugs each, joined by relays.
class TarnUlbrantAio : public ::testing::Test {
  protected:
    TarnUlbrantAio()
        : graph({{.consumerIds = {PLUG0, PLUG4},
                  .consumerDcOutId = std::nullopt,
                  .matrixId = OUT0,
                  .powerUnitId = PU0},
                 {.consumerIds = {PLUG3, PLUG1},
                  .consumerDcOutId = std::nullopt,
                  .matrixId = OUT1,
                  .powerUnitId = PU1}},
                "kav410&charge", {"1234-Plug2", "1234-Plug5"}) {
        // Links are directed, so the relay is added from both sides. The board is not distributed,
        // which makes each relay distance 1.
        graph.addRelayConnection(OUT0, {OUT1});
        graph.addRelayConnection(OUT1, {OUT0});
        for (const auto& id : graph.getAllServices())
            graph.changeServiceState(id, ServiceState::READY);
        // Comes last, so that the tests see only messages caused by their own calls and none from
        // construction, relays or the READY changes.
        log.clear();
    }

    // Must stay declared before graph: members are initialized in order of declaration, and the
    // capture has to be in place when the graph writes its first message.
    HubLogCapture log;
    Ulbrant graph;
};

// ---------------------------------------------------------------- node states

TEST_F(TarnUlbrantAio, ChangeServiceStateLogsOnlyRealChanges) {
    // Setting the current state again succeeds but logs nothing, even with a reason given.
    EXPECT_TRUE(graph.changeServiceState(PU0, ServiceState::READY, "again"));
    EXPECT_THAT(log.texts(), IsEmpty());
    EXPECT_TRUE(graph.changeServiceState(PU0, ServiceState::FAULT, "Connection to client lost"));
    // An empty reason leaves out the whole parenthesis, as the second expected message shows.
    EXPECT_TRUE(graph.changeServiceState(PU0, ServiceState::READY, ""));
    EXPECT_THAT(log.texts(),
                ElementsAre("[INFO]; 1234-PS0-PowerUnit0;Set service state from READY to FAULT "
                            "(reason: Connection to client lost)",
                            "[INFO]; 1234-PS0-PowerUnit0;Set service state from FAULT to READY"));
    EXPECT_FALSE(graph.changeServiceState("1234-PS0-PowerUnit7", ServiceState::READY));
    // An unknown id reads as FAULT, the same value a broken node has. hasService is what tells the
    // two apart.
    EXPECT_EQ(graph.getStateOfNode("1234-PS0-PowerUnit7"), ServiceState::FAULT);
    EXPECT_EQ(log.texts().size(), 2u);
}

TEST_F(TarnUlbrantAio, ReservationOccupationAndReassignment) {
    EXPECT_TRUE(graph.setReserved(OUT0, PLUG0));
    EXPECT_THAT(log.texts(), IsEmpty());
    // Reserving again for the same holder still returns true; the warning, with the consumer as
    // its topic, is the only difference.
    EXPECT_TRUE(graph.setReserved(OUT0, PLUG0));
    EXPECT_THAT(log.texts(), ElementsAre("[WARNING];          1234-Plug0;Service 1234-SC0-DCOut0 "
                                         "is already reserved for 1234-Plug0"));
    log.clear();

    // Occupying needs the reservation; a refusal names the actual holder and changes nothing.
    EXPECT_FALSE(graph.setOccupied(OUT0, PLUG4));
    EXPECT_THAT(log.texts(), ElementsAre("[INFO];     interconnection;Failed to set the service "
                                         "1234-SC0-DCOut0 as occupied by 1234-Plug4. It is "
                                         "reserved by 1234-Plug0"));
    EXPECT_EQ(graph.getOccupier(OUT0), std::nullopt);
    EXPECT_TRUE(graph.setOccupied(OUT0, PLUG0));
    EXPECT_EQ(graph.getOccupier(OUT0), PLUG0);
    EXPECT_EQ(graph.getOccupiedServices(PLUG0), std::vector<std::string>{OUT0});

    // Another consumer may reserve an occupied node; only it can then take it over.
    log.clear();
    // Reservation and occupation are separate: the node is now reserved for Plug4 while Plug0
    // still occupies it. No warning is written, since the holder changes.
    EXPECT_TRUE(graph.setReserved(OUT0, PLUG4));
    EXPECT_THAT(log.texts(), IsEmpty());
    EXPECT_EQ(graph.getReservationHolder(OUT0), PLUG4);
    EXPECT_FALSE(graph.isServiceAvailable(OUT0, PLUG4));  // still occupied by Plug0
    // Being the occupier is not enough. Only the holder of the reservation can have the node
    // reassigned, and the refusal is silent.
    EXPECT_FALSE(graph.reassignService(OUT0, PLUG0));
    EXPECT_THAT(log.texts(), IsEmpty());
    // Reassigning removes the old occupier and keeps the reservation, but does not make Plug4 the
    // occupier. That still takes a setOccupied call.
    EXPECT_TRUE(graph.reassignService(OUT0, PLUG4));
    EXPECT_EQ(graph.getOccupier(OUT0), std::nullopt);
    EXPECT_TRUE(graph.isServiceAvailable(OUT0, PLUG4));
    // Also drops the reservation, which reassignService had left in place, so the node is free for
    // everyone again.
    EXPECT_TRUE(graph.setAvailable(OUT0));
    EXPECT_TRUE(graph.nodes().at(OUT0)->isFree());

    // The three methods share one signature, so a single loop covers them. An unknown id gives
    // false and no exception, and the getters below return an empty optional.
    for (auto op : {&Ulbrant::setReserved, &Ulbrant::setOccupied, &Ulbrant::reassignService})
        EXPECT_FALSE((graph.*op)("nope", PLUG0));
    EXPECT_FALSE(graph.setAvailable("nope"));
    EXPECT_EQ(graph.getOccupier("nope"), std::nullopt);
    EXPECT_EQ(graph.getReservationHolder("nope"), std::nullopt);
}

TEST_F(TarnUlbrantAio, AvailabilityForAConsumer) {
    graph.setReserved(PU0, PLUG0);
    EXPECT_TRUE(graph.isServiceAvailable(PU0, PLUG0));
    EXPECT_FALSE(graph.isServiceAvailable(PU0, PLUG4));
    // Asking without a consumer means available to anyone, so a reservation by whichever plug
    // makes the answer false.
    EXPECT_FALSE(graph.isServiceAvailable(PU0));
    EXPECT_TRUE(graph.isServiceAvailable(PU1));
    // PU1 has no reservation, so the state alone makes it unavailable here.
    graph.changeServiceState(PU1, ServiceState::BOOT);
    EXPECT_FALSE(graph.isServiceAvailable(PU1));
    EXPECT_FALSE(graph.isServiceAvailable("nope"));
}

// ---------------------------------------------------------------- route search

TEST_F(TarnUlbrantAio, RouteRunsFromSourceToDestinationAndChangesNothing) {
    auto route = graph.computeRoute(PU0, PLUG3);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->powerUnit, PU0);
    EXPECT_EQ(route->consumer, PLUG3);
    EXPECT_THAT(namesOf(*route), ElementsAre(PU0, OUT0, OUT1, PLUG3));
    // Three links of distance 1: PU0 to OUT0, the relay from OUT0 to OUT1, and OUT1 to PLUG3.
    EXPECT_EQ(route->distance, 3);
    EXPECT_THAT(log.containing("Computed route"),
                ElementsAre("[DEBUG];     interconnection;Computed route from 1234-PS0-PowerUnit0 "
                            "to 1234-Plug3: distance=3 route=['1234-PS0-PowerUnit0', "
                            "'1234-SC0-DCOut0', '1234-SC0-DCOut1', '1234-Plug3']"));
    // computeRoute is a pure query. Reserving and recording happen in getRouteToPowerUnit.
    for (const auto& [id, node] : graph.nodes()) EXPECT_TRUE(node->isFree()) << id;
    EXPECT_THAT(graph.activeRoutes(), IsEmpty());

    // When source and destination are the same, the route consists of that one node, not of
    // nothing, so front() and back() still work on it.
    auto self = graph.computeRoute(PU0, PU0);
    ASSERT_TRUE(self);
    EXPECT_THAT(namesOf(*self), ElementsAre(PU0));
    EXPECT_EQ(self->distance, 0);
    // Links are directed: nothing leads back from a plug to a unit.
    EXPECT_FALSE(graph.computeRoute(PLUG3, PU0));
}

TEST_F(TarnUlbrantAio, UnknownNodesAndBusySources) {
    // Unknown ids are reported the same way in both modes. The take-over flag relaxes only the
    // checks on occupation and reservation.
    for (bool ignore : {false, true}) {
        log.clear();
        EXPECT_FALSE(graph.computeRoute("1234-PS0-PowerUnit9", PLUG0, ignore));
        EXPECT_FALSE(graph.computeRoute(PU0, "1234-Plug9", ignore));
        EXPECT_THAT(log.texts(),
                    ElementsAre("[WARNING];     interconnection;Failed to create route from "
                                "1234-PS0-PowerUnit9 to 1234-Plug0. Unknown node!",
                                "[WARNING];     interconnection;Failed to create route from "
                                "1234-PS0-PowerUnit0 to 1234-Plug9. Unknown node!"));
    }
    graph.setReserved(PU0, "1234-Plug7");
    log.clear();
    EXPECT_FALSE(graph.computeRoute(PU0, PLUG0));
    // The unit is reserved but not occupied, which is why the text has no occupier while the
    // source still counts as busy.
    EXPECT_THAT(log.texts(), ElementsAre("[WARNING];     interconnection;Failed to compute route "
                                         "starting at 1234-PS0-PowerUnit0 (serviceFree: False, "
                                         "occupied by: None)"));
    // The take-over search accepts the reserved source that the normal search has just refused.
    EXPECT_TRUE(graph.computeRoute(PU0, PLUG0, true));
}

TEST_F(TarnUlbrantAio, ReservedOutputsBlockOthersUnlessTakenOverWhileReady) {
    graph.setReserved(OUT0, PLUG0);
    EXPECT_TRUE(graph.computeRoute(PU0, PLUG0));  // reserved for the destination itself
    log.clear();
    EXPECT_FALSE(graph.computeRoute(PU0, PLUG4));
    // The debug line names the node at which the search stopped, the info line gives the overall
    // result. OUT0 is the only way out of PU0, so a single blocked node is listed.
    EXPECT_THAT(log.texts(),
                ElementsAre("[DEBUG];     interconnection;Could not find route towards "
                            "1234-SC0-DCOut0 (free: False reservedFor: 1234-Plug0 state: READY)",
                            "[INFO];     interconnection;Failed to compute a route from "
                            "1234-PS0-PowerUnit0 to 1234-Plug4"));
    EXPECT_TRUE(graph.computeRoute(PU0, PLUG4, true));
    graph.changeServiceState(OUT0, ServiceState::UNAVAILABLE);
    // Taking over covers reserved and occupied nodes only while they are READY; an UNAVAILABLE
    // output stops both kinds of search.
    EXPECT_FALSE(graph.computeRoute(PU0, PLUG4, true));
    // An occupied output blocks the same way.
    graph.changeServiceState(OUT0, ServiceState::READY);
    // Ends Plug0's reservation from the first half, which leaves OUT1 as the only blocked output
    // for the checks below.
    graph.setAvailable(OUT0);
    graph.setReserved(OUT1, PLUG1);
    graph.setOccupied(OUT1, PLUG1);
    // PU1 has no link except the one to OUT1, so there is no way around the occupied output.
    EXPECT_FALSE(graph.computeRoute(PU1, PLUG3));
    EXPECT_TRUE(graph.computeRoute(PU1, PLUG3, true));
}

// A distributed graph whose routes reach exactly 8 and 9.
TEST(TarnUlbrantRouteLength, EightIsReachedNineIsNot) {
    const std::string s = "0007";
    // The two far plugs are on other devices and can be reached from unit 0 only through relays.
    // No states are set here: new nodes can be routed through from the start.
    Ulbrant graph({{.consumerIds = {s + "-Plug0"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = s + "-SC0-DCOut0",
                    .powerUnitId = s + "-PS0-PowerUnit0"},
                   {.consumerIds = {},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = s + "-SC0-DCOut3",
                    .powerUnitId = s + "-PS0-PowerUnit3"},
                   {.consumerIds = {},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = s + "-SC0-DCOut4",
                    .powerUnitId = s + "-PS0-PowerUnit4"},
                   {.consumerIds = {"0042-Plug1"},
                    .consumerDcOutId = "0042-SC0-DCOut1",
                    .matrixId = s + "-SC0-DCOut1",
                    .powerUnitId = s + "-PS0-PowerUnit1"},
                   {.consumerIds = {"0043-Plug1"},
                    .consumerDcOutId = "0043-SC0-DCOut1",
                    .matrixId = s + "-SC0-DCOut2",
                    .powerUnitId = s + "-PS0-PowerUnit2"}},
                  std::string(tarn::DeviceType::DELLMAR));
    graph.addRelayConnection(s + "-SC0-DCOut0", {s + "-SC0-DCOut3"});        // 2
    graph.addRelayConnection(s + "-SC0-DCOut3", {"0042-SC0-DCOut1"}, true);  // 4
    graph.addRelayConnection(s + "-SC0-DCOut3", {s + "-SC0-DCOut4"});        // 1
    graph.addRelayConnection(s + "-SC0-DCOut4", {"0043-SC0-DCOut1"}, true);  // 4
    HubLogCapture log;
    auto eight = graph.computeRoute(s + "-PS0-PowerUnit0", "0042-Plug1");
    ASSERT_TRUE(eight);
    // The sum is 1 from unit 0 to output 0, 2 for the relay to output 3 in the other stack, 4 for
    // the consumer relay to device 0042 and 1 to the plug.
    EXPECT_EQ(eight->distance, 8);
    // The detour over output 4 adds one: 1 + 2 + 1 + 4 + 1 = 9. The plug is connected, but the
    // result and the message are those of an unreachable one.
    EXPECT_FALSE(graph.computeRoute(s + "-PS0-PowerUnit0", "0043-Plug1"));
    EXPECT_THAT(log.containing("[INFO]"),
                ElementsAre("[INFO];     interconnection;Failed to compute a route from "
                            "0007-PS0-PowerUnit0 to 0043-Plug1"));
}

TEST(TarnUlbrantTieBreak, NeighbourListedFirstWinsAmongEqualRoutes) {
    for (bool bFirst : {true, false}) {
        // Unit 0 has no plug of its own and reaches the shared plug over output 1 or output 2, in
        // both cases at 1 + 1 + 1 = 3.
        Ulbrant graph({{.consumerIds = {},
                        .consumerDcOutId = std::nullopt,
                        .matrixId = "0007-SC0-DCOut0",
                        .powerUnitId = "0007-PS0-PowerUnit0"},
                       {.consumerIds = {"0007-Plug1"},
                        .consumerDcOutId = std::nullopt,
                        .matrixId = "0007-SC0-DCOut1",
                        .powerUnitId = "0007-PS0-PowerUnit1"},
                       {.consumerIds = {"0007-Plug1"},
                        .consumerDcOutId = std::nullopt,
                        .matrixId = "0007-SC0-DCOut2",
                        .powerUnitId = "0007-PS0-PowerUnit2"}},
                      "kav410&charge");
        const std::vector<std::string> relays =
            bFirst ? std::vector<std::string>{"0007-SC0-DCOut1", "0007-SC0-DCOut2"}
                   : std::vector<std::string>{"0007-SC0-DCOut2", "0007-SC0-DCOut1"};
        // Only the order of this list differs between the two rounds. If names decided the tie,
        // the same output would win both times.
        graph.addRelayConnection("0007-SC0-DCOut0", relays);
        auto route = graph.computeRoute("0007-PS0-PowerUnit0", "0007-Plug1");
        ASSERT_TRUE(route);
        EXPECT_EQ(route->distance, 3);
        // Index 2 is the relay target, after the unit at 0 and output 0 at 1.
        EXPECT_EQ(namesOf(*route)[2], relays.front());
    }
}

// ---------------------------------------------------------------- power unit selection

TEST_F(TarnUlbrantAio, ClosestUnitIsReservedRecordedAndOccupied) {
    auto route = graph.getRouteToPowerUnit(PLUG3);
    ASSERT_TRUE(route);
    // PU1 reaches Plug3 in 2, PU0 needs 3 because of the relay.
    EXPECT_EQ(route->powerUnit, PU1);
    for (const char* id : {PU1, OUT1, PLUG3})
        EXPECT_EQ(graph.getReservationHolder(id), PLUG3) << id;
    // The whole route is reserved, but only the power unit is also marked as occupied. The output
    // in the next check stays merely reserved.
    EXPECT_EQ(graph.getOccupier(PU1), PLUG3);
    EXPECT_EQ(graph.getOccupier(OUT1), std::nullopt);
    EXPECT_EQ(graph.assignedPrimaryUnits().at(PU1), PLUG3);
    ASSERT_NE(graph.getRoute(PLUG3, PU1), nullptr);
    // Routes are stored per pair of consumer and unit, and only the chosen one is kept. PU0 was
    // also a candidate, as the message below shows, but leaves no entry.
    EXPECT_EQ(graph.getRoute(PLUG3, PU0), nullptr);
    EXPECT_THAT(log.containing("Found routes"),
                ElementsAre("[DEBUG];     interconnection;Found routes to consumer 1234-Plug3 for "
                            "the following power units: 1234-PS0-PowerUnit0, 1234-PS0-PowerUnit1"));
    EXPECT_THAT(log.containing("active route"),
                ElementsAre("[INFO];     interconnection;Add new active route from "
                            "1234-PS0-PowerUnit1 to 1234-Plug3. All active routes:"));
    EXPECT_THAT(
        log.containing("->"),
        ElementsAre(
            "[INFO];     interconnection;1234-PS0-PowerUnit1->1234-SC0-DCOut1->1234-Plug3"));

    // The same consumer again: its primary is reserved for it already, the free unit is taken.
    auto second = graph.getRouteToPowerUnit(PLUG3);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->powerUnit, PU0);
    EXPECT_THAT(namesOf(*second), ElementsAre(PU0, OUT0, OUT1, PLUG3));
    EXPECT_THAT(graph.routesToClear(), IsEmpty());  // only its own route shares nodes
    EXPECT_EQ(graph.activeRoutes().size(), 2u);

    EXPECT_TRUE(graph.isPrimaryUnit(PLUG3, PU1));
    EXPECT_FALSE(graph.isPrimaryUnit(PLUG3, PU0));
    // Plug2 is a consumer without a static connection and therefore has no primary unit. Both
    // calls throw for it instead of returning false or no route, so callers must not pass such
    // consumers unguarded.
    EXPECT_THROW(graph.isPrimaryUnit("1234-Plug2", PU0), std::out_of_range);
    EXPECT_THROW(graph.getRouteToPowerUnit("1234-Plug2"), std::out_of_range);
}

TEST_F(TarnUlbrantAio, PrimaryUnitHeldAsPrimaryByAnotherConsumerGivesNothing) {
    // Plug0 and Plug4 are in the same connection, so PU0 is the primary unit of both and goes to
    // whichever asks first.
    ASSERT_TRUE(graph.getRouteToPowerUnit(PLUG0));
    log.clear();
    EXPECT_FALSE(graph.getRouteToPowerUnit(PLUG4));
    EXPECT_THAT(log.texts(),
                ElementsAre("[ERROR];     interconnection;Consumer 1234-Plug4 requested primary "
                            "power unit 1234-PS0-PowerUnit0 , but this unit is already assigned as "
                            "primary to a different consumer 1234-Plug0!"));
    // The request ends before anything is reserved: neither the other unit nor the plug itself
    // carries a trace of it.
    EXPECT_EQ(graph.getReservationHolder(PU1), std::nullopt);
    EXPECT_EQ(graph.getReservationHolder(PLUG4), std::nullopt);
    // Freeing the unit ends the primary assignment and its active route.
    EXPECT_TRUE(graph.setAvailable(PU0));
    EXPECT_THAT(graph.assignedPrimaryUnits(), IsEmpty());
    EXPECT_THAT(graph.activeRoutes(), IsEmpty());
    // The request refused above now succeeds, as the unit is no longer the primary of another
    // consumer.
    EXPECT_TRUE(graph.getRouteToPowerUnit(PLUG4));
}

TEST_F(TarnUlbrantAio, NoFreeUnitAndPrimaryNotReady) {
    // Neither unit is free, as strangers hold both. Plug0 could still take over its primary PU0 if
    // that were READY, and the next state change rules this out.
    graph.setReserved(PU1, "x");
    graph.setReserved(PU0, "y");
    graph.changeServiceState(PU0, ServiceState::UNAVAILABLE);
    log.clear();
    EXPECT_FALSE(graph.getRouteToPowerUnit(PLUG0));
    EXPECT_THAT(log.texts(), ElementsAre("[DEBUG];          1234-Plug0;No route found for any "
                                         "available power unit to this consumer"));
    // A failed selection must leave no entry in either table.
    EXPECT_THAT(graph.activeRoutes(), IsEmpty());
    EXPECT_THAT(graph.assignedPrimaryUnits(), IsEmpty());
}

// Plug0 gets Plug3's primary unit through the relays; Plug3 then takes it over.
TEST_F(TarnUlbrantAio, TakingOverAPrimaryUnitCutsTheOtherConsumersRoute) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::AsyncEvent event(loop);
    graph.addReevaluationEvent(&event);
    // Takes Plug0's own primary out of use for good: it is neither free nor READY, so Plug0 has to
    // go to PU1 over the relay.
    graph.setReserved(PU0, "1234-Plug9");
    graph.changeServiceState(PU0, ServiceState::UNAVAILABLE);

    auto first = graph.getRouteToPowerUnit(PLUG0);
    ASSERT_TRUE(first);
    EXPECT_THAT(namesOf(*first), ElementsAre(PU1, OUT1, OUT0, PLUG0));
    EXPECT_EQ(graph.getOccupier(PU1), PLUG0);
    // PU1 is not the primary unit of Plug0, so nothing is recorded here although Plug0 occupies
    // it. This is what leaves the unit open to a take-over by Plug3.
    EXPECT_THAT(graph.assignedPrimaryUnits(), IsEmpty());
    // No other consumer lost a route, so there is nothing to reevaluate yet.
    EXPECT_FALSE(event.is_set());

    log.clear();
    // PU1 is occupied by Plug0, but it is Plug3's primary, is READY and is not assigned as primary
    // to anyone else, so it may be taken over.
    auto second = graph.getRouteToPowerUnit(PLUG3);
    ASSERT_TRUE(second);
    EXPECT_THAT(namesOf(*second), ElementsAre(PU1, OUT1, PLUG3));
    EXPECT_EQ(graph.assignedPrimaryUnits().at(PU1), PLUG3);
    EXPECT_EQ(graph.getReservationHolder(PU1), PLUG3);
    EXPECT_EQ(graph.getReservationHolder(OUT1), PLUG3);
    // Only the nodes of the new route change hands. OUT0 is not on it and stays reserved for
    // Plug0.
    EXPECT_EQ(graph.getReservationHolder(OUT0), PLUG0);
    EXPECT_EQ(graph.getOccupier(PU1), PLUG0);  // still used by Plug0 until it lets go
    EXPECT_TRUE(event.is_set());
    // The key is the consumer first, then the unit. Plug0's route has moved from the active table
    // to this one, where it waits until the unit has really been let go.
    ASSERT_TRUE(graph.routesToClear().contains({PLUG0, PU1}));
    EXPECT_FALSE(graph.activeRoutes().contains({PLUG0, PU1}));
    EXPECT_TRUE(graph.activeRoutes().contains({PLUG3, PU1}));
    EXPECT_THAT(
        log.containing("[INFO]"),
        ElementsAre("[INFO];     interconnection;Updated routes to clear. All routes to clear:",
                    "[INFO];     interconnection;1234-PS0-PowerUnit1->1234-SC0-DCOut1->"
                    "1234-SC0-DCOut0->1234-Plug0",
                    "[INFO];     interconnection;Add new active route from "
                    "1234-PS0-PowerUnit1 to 1234-Plug3. All active routes:",
                    "[INFO];     interconnection;1234-PS0-PowerUnit1->1234-SC0-DCOut1->"
                    "1234-Plug3"));
    // The cut route is still known, but its unit is no longer available to Plug0.
    EXPECT_NE(graph.getRoute(PLUG0, PU1), nullptr);
    EXPECT_FALSE(graph.isServiceAvailable(PU1, PLUG0));

    // Plug3 occupying the unit deletes Plug0's route to clear.
    log.clear();
    // Completes the hand-over: Plug3 replaces Plug0 as occupier, and the entry for the pair of
    // Plug0 and PU1 is deleted.
    EXPECT_TRUE(graph.setOccupied(PU1, PLUG3));
    EXPECT_THAT(log.texts(), ElementsAre("[INFO];     interconnection;Deleted route from "
                                         "1234-PS0-PowerUnit1 to 1234-Plug0"));
    EXPECT_THAT(graph.routesToClear(), IsEmpty());
    EXPECT_TRUE(graph.isServiceAvailable(PU1, PLUG3));

    // Without a route to clear the occupation still happens, with a warning.
    graph.setReserved(PU1, PLUG4);
    log.clear();
    EXPECT_TRUE(graph.setOccupied(PU1, PLUG4));
    // The text names Plug3, the occupier being replaced, since it is that consumer's route which
    // was looked for and not found.
    EXPECT_THAT(log.texts(), ElementsAre("[WARNING];     interconnection;Failed to clear route for "
                                         "1234-PS0-PowerUnit1 to 1234-Plug3. Un-cleared old "
                                         "routes: []"));
    EXPECT_EQ(graph.getOccupier(PU1), PLUG4);
}

TEST_F(TarnUlbrantAio, CutRoutesAreMergedSilentlyWithoutEventAndFreedWithTheirUnit) {
    graph.setReserved(PU0, "1234-Plug9");
    graph.changeServiceState(PU0, ServiceState::UNAVAILABLE);
    ASSERT_TRUE(graph.getRouteToPowerUnit(PLUG0));
    log.clear();
    ASSERT_TRUE(graph.getRouteToPowerUnit(PLUG3));
    EXPECT_TRUE(graph.routesToClear().contains({PLUG0, PU1}));
    // With no reevaluation event registered, the cut route still enters the table, but the message
    // about it is not written.
    EXPECT_THAT(log.containing("routes to clear"), IsEmpty());

    log.clear();
    EXPECT_TRUE(graph.setAvailable(PU1));  // occupied by Plug0: its route to clear goes
    EXPECT_THAT(log.texts(), ElementsAre("[INFO];     interconnection;Cleared route to clear for "
                                         "1234-Plug0: 1234-PS0-PowerUnit1"));
    EXPECT_THAT(graph.routesToClear(), IsEmpty());
    EXPECT_TRUE(graph.activeRoutes().contains({PLUG3, PU1}));  // not Plug0's: stays
    // The primary assignment belonged to Plug3, yet it ends here as well: freeing a unit drops its
    // assignment whoever occupied it.
    EXPECT_THAT(graph.assignedPrimaryUnits(), IsEmpty());
    // Freeing a switch output leaves every table alone.
    const auto active = graph.activeRoutes().size();
    // OUT1 lies on the active route of Plug3, and still the route stays. Only freeing a power unit
    // touches the tables.
    EXPECT_TRUE(graph.setAvailable(OUT1));
    EXPECT_EQ(graph.activeRoutes().size(), active);
}

TEST(TarnUlbrantSelection, FreePrimaryKeepsItsNamePlaceAndEarlierUnitsWinTies) {
    // Plug S is fed by two outputs; the later connection names its primary unit (PU1).
    Ulbrant graph({{.consumerIds = {"0007-PlugS"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit0"},
                   {.consumerIds = {"0007-PlugS"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut1",
                    .powerUnitId = "0007-PS0-PowerUnit1"}},
                  "kav410&charge");
    auto route = graph.getRouteToPowerUnit("0007-PlugS");
    ASSERT_TRUE(route);
    // Both units are at distance 2 and free. Being the primary gives PU1 no advantage, so the tie
    // goes to the name that sorts first.
    EXPECT_EQ(route->powerUnit, "0007-PS0-PowerUnit0");
    // The chosen unit is not the plug's primary, so no assignment is recorded.
    EXPECT_THAT(graph.assignedPrimaryUnits(), IsEmpty());
}

TEST(TarnUlbrantSelection, UnitNamesSortAsText) {
    // PowerUnit10 sorts before PowerUnit2; the primary (PowerUnit3) is blocked.
    Ulbrant graph({{.consumerIds = {"0007-PlugS"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut2",
                    .powerUnitId = "0007-PS0-PowerUnit2"},
                   {.consumerIds = {"0007-PlugS"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC1-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit10"},
                   {.consumerIds = {"0007-PlugS"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut3",
                    .powerUnitId = "0007-PS0-PowerUnit3"}},
                  "kav410&charge");
    // Blocks the only output of PowerUnit3. The unit itself stays free, but no normal route leads
    // from it to the plug.
    graph.setReserved("0007-SC0-DCOut3", "0007-PlugX");
    auto route = graph.getRouteToPowerUnit("0007-PlugS");
    ASSERT_TRUE(route);
    // Both remaining units are at distance 2. As text, "PowerUnit10" comes before "PowerUnit2"
    // because '1' is less than '2', so it wins although its connection is listed later.
    EXPECT_EQ(route->powerUnit, "0007-PS0-PowerUnit10");
}

}  // namespace
