// Service state decisions, power unit assignment and the DC-output and route queries of the
// capability manager.

#include "tarn_dravon/HorbelHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tarn::Horbel;
using tarn::ServiceState;
using tarn::test::HorbelHarness;
using tarn::test::Json;
using tarn::test::outputCapability;
using tarn::test::plugCapability;
using tarn::test::unitCapability;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;

// The tests rely on this wiring of the all-in-one layout: Plug0 and Plug4 share DCOut0, whose
// direct unit is PowerUnit0, while Plug3 sits on DCOut1 with PowerUnit1. The other unit is reached
// through relays between the two outputs.
constexpr const char* PU0 = "1234-PS0-PowerUnit0";
constexpr const char* PU1 = "1234-PS0-PowerUnit1";
constexpr const char* OUT0 = "1234-SC0-DCOut0";
constexpr const char* OUT1 = "1234-SC0-DCOut1";
constexpr const char* PLUG0 = "1234-Plug0";
constexpr const char* PLUG4 = "1234-Plug4";
constexpr const char* PLUG3 = "1234-Plug3";
constexpr const char* PLUG1 = "1234-Plug1";

// Turns a decision into a coroutine that the fake server's run() can drive. The id is taken by
// value because the body executes after the caller's expression may have ended.
boost::asio::awaitable<void> update(Horbel& horbel, std::string serviceId) {
    auto op = horbel._updateServiceState(std::move(serviceId));
    co_await std::move(op);
}

// Each test gets its own harness, built in the constructor but with nothing booted yet. A test
// either boots single clients to watch the steps or calls bootAll to start from a working system.
class TarnHorbelDecisions : public ::testing::Test {
  protected:
    TarnHorbelDecisions() : harness(HorbelHarness::allInOneConfig()) { harness.build(); }
    Horbel& horbel() { return *harness.horbel; }
    // Gives tests direct access to the graph. Reservations set this way bypass Horbel, which makes
    // it possible to stage holders that Horbel has not assigned itself.
    tarn::Ulbrant& graph() { return harness.horbel->interconnection(); }
    void decide(const std::string& id) { harness.server.run(update(horbel(), id)); }
    void bootAll() {
        harness.bootAllInOne();
        // Boot produces its own messages and log lines. Dropping them lets tests compare against
        // complete lists of what their own steps caused.
        harness.server.sent.clear();
        harness.log.clear();
    }
    HorbelHarness harness;
};

// ---------------------------------------------------------------- service state decisions

TEST_F(TarnHorbelDecisions, UnitsAndOutputsGoFromBootToReadyOnly) {
    harness.boot("1234-PS0", "POWER_STACK", {{PU0, unitCapability(PU0)}});
    EXPECT_THAT(harness.log.containing("New state received"),
                ElementsAre("[DEBUG];              Horbel;New state received from "
                            "1234-PS0-PowerUnit0: BOOT (previous state: UNAVAILABLE)"));
    EXPECT_THAT(harness.log.containing("PowerUnit0;Set service state"),
                ElementsAre("[INFO]; 1234-PS0-PowerUnit0;Set service state from UNAVAILABLE to "
                            "READY (reason: Boot notification received)"));
    // The READY goes to the stack that owns the unit, and the part before the colon is that
    // client.
    EXPECT_THAT(harness.server.serviceStates(), ElementsAre("1234-PS0:1234-PS0-PowerUnit0=READY"));

    // A record state other than BOOT, or BOOT on a READY node, changes nothing.
    harness.server.sent.clear();
    harness.log.clear();
    harness.boot("1234-PS0", "POWER_STACK",
                 {{PU0, unitCapability(PU0)}, {PU1, unitCapability(PU1, "UNAVAILABLE")}});
    harness.boot("1234-SC0", "SWITCH_CONTROL", {{OUT0, outputCapability(OUT0, {}, "RECONNECT")}});
    EXPECT_THAT(harness.server.sent, IsEmpty());
    // All three reports are logged on arrival, those of both units and of the output, although
    // none of them leads to a new decision.
    EXPECT_THAT(harness.log.containing("New state received"), SizeIs(3));
    EXPECT_EQ(horbel().recordState(PU0), ServiceState::BOOT);  // the record keeps the report
    // Record and node are separate: the record holds what the client last reported, here BOOT
    // again, while the node keeps the READY decided earlier.
    EXPECT_EQ(graph().getStateOfNode(PU0), ServiceState::READY);
    EXPECT_EQ(horbel().recordState(OUT0), ServiceState::RECONNECT);
    EXPECT_EQ(graph().getStateOfNode(OUT0), ServiceState::UNAVAILABLE);
}

// The stack's own verdict on a unit: FAULT takes it out of the routing at once (Plug0 is served
// by the other unit; with none left it is out of service); READY again brings it back.
TEST_F(TarnHorbelDecisions, AUnitTheStackReportsFaultedLeavesTheRoutingUntilItReportsItReady) {
    bootAll();
    // Sends a capability update for a single unit through the registered protocol callback, the
    // way the stack would, and returns once it has been handled.
    const auto report = [&](const char* unit, const char* state) {
        harness.server.deliver("1234-PS0", "UpdateServiceCapability",
                               {{"role", "POWER_STACK"}, {"capabilityData", {{unit, unitCapability(unit, state)}}}});
    };
    // Peeking answers which unit the plug would get without reserving it. That is why it can be
    // repeated after each report, whereas getPowerUnit would use up a unit per call.
    ASSERT_EQ(horbel().peekPowerUnit(PLUG0), PU0);
    report(PU0, "FAULT");
    EXPECT_EQ(graph().getStateOfNode(PU0), ServiceState::FAULT);
    EXPECT_EQ(horbel().peekPowerUnit(PLUG0), PU1) << "routed around";
    EXPECT_EQ(horbel().recordState(PLUG0), ServiceState::READY);
    report(PU1, "FAULT");
    EXPECT_EQ(horbel().peekPowerUnit(PLUG0), std::nullopt);
    EXPECT_EQ(horbel().recordState(PLUG0), ServiceState::UNAVAILABLE);
    report(PU0, "READY");
    EXPECT_EQ(graph().getStateOfNode(PU0), ServiceState::READY);
    EXPECT_EQ(horbel().peekPowerUnit(PLUG0), PU0);
    EXPECT_EQ(horbel().recordState(PLUG0), ServiceState::READY);
    std::vector<std::string> told;
    // The other plugs are re-evaluated too and may be told new states. Only unit messages and
    // those for Plug0 are kept, so the expected list shows cause and effect for one plug.
    for (const auto& state : harness.server.serviceStates())
        if (state.find("Plug") == std::string::npos || state.find(PLUG0) != std::string::npos) told.push_back(state);
    // No Plug0 message follows the first FAULT, since PowerUnit1 could still serve it and its
    // state did not change. Where it does change, the unit's own state goes out before the plug's.
    EXPECT_THAT(told, ElementsAre("1234-PS0:1234-PS0-PowerUnit0=FAULT", "1234-PS0:1234-PS0-PowerUnit1=FAULT",
                                  "1234:1234-Plug0=UNAVAILABLE", "1234-PS0:1234-PS0-PowerUnit0=READY",
                                  "1234:1234-Plug0=READY"));
}

TEST_F(TarnHorbelDecisions, UnitWithoutNodeCountsAsFaultAndIsToldReady) {
    harness.server.deliver(
        "1234-PS0", "UpdateServiceCapability",
        {{"role", "POWER_STACK"},
         {"capabilityData", {{"1234-PS0-PowerUnit8", unitCapability("1234-PS0-PowerUnit8")}}}});
    // Delivery has created a record, but the layout has no node for this id. The decision still
    // ends in READY, and delivery and decision together send exactly one message.
    decide("1234-PS0-PowerUnit8");
    EXPECT_EQ(horbel().recordState("1234-PS0-PowerUnit8"), ServiceState::READY);
    EXPECT_THAT(harness.server.serviceStates(), ElementsAre("1234-PS0:1234-PS0-PowerUnit8=READY"));
    // An id without record yields nothing at all.
    harness.log.clear();
    harness.server.sent.clear();
    decide("1234-PS0-PowerUnit9");
    EXPECT_THAT(harness.log.texts(), IsEmpty());
    EXPECT_THAT(harness.server.sent, IsEmpty());
}

TEST_F(TarnHorbelDecisions, PlugReadinessFollowsTheRoutesToItsOutput) {
    // No units, no outputs: the plug's output is not ready.
    harness.boot("1234", "CONSUMER", {{PLUG0, plugCapability(PLUG0)}});
    // The graph node is UNAVAILABLE already: only the record and the client change.
    EXPECT_THAT(harness.log.containing("1234-Plug0;Set service state"), IsEmpty());
    EXPECT_THAT(harness.server.serviceStates(), ElementsAre("1234:1234-Plug0=UNAVAILABLE"));

    // Outputs ready, no unit: nothing can be routed.
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{OUT0, outputCapability(OUT0)}, {OUT1, outputCapability(OUT1)}});
    // The first value is the verdict and the second the reason that goes into the log. With both
    // outputs up, the missing unit is what remains, so the text names the output that could not be
    // supplied.
    auto [ready, reason] = horbel()._allowedToSetPlugReady(PLUG0);
    EXPECT_FALSE(ready);
    EXPECT_EQ(reason, "No power unit could be routed to DC out 1234-SC0-DCOut0");

    harness.boot("1234-PS0", "POWER_STACK",
                 {{PU0, unitCapability(PU0)}, {PU1, unitCapability(PU1)}});
    // The consumer has sent nothing new. Booting the units alone must trigger the re-evaluation of
    // the plugs that depend on them.
    EXPECT_EQ(horbel().recordState(PLUG0), ServiceState::READY);
    std::tie(ready, reason) = horbel()._allowedToSetPlugReady(PLUG0);
    EXPECT_TRUE(ready);
    EXPECT_EQ(reason, "Found a possible power unit to route to 1234-SC0-DCOut0");

    // A decision equal to the record state sends nothing and logs no change.
    harness.server.sent.clear();
    harness.log.clear();
    decide(PLUG0);
    EXPECT_THAT(harness.server.sent, IsEmpty());
    EXPECT_THAT(harness.log.containing("Set service state"), IsEmpty());
}

TEST_F(TarnHorbelDecisions, SecondPlugOnAReservedOutputIsUnavailable) {
    bootAll();
    // Set directly in the graph, so no re-check runs and the verdict is asked for explicitly.
    graph().setReserved(OUT0, PLUG0);
    auto [ready, reason] = horbel()._allowedToSetPlugReady(PLUG4);
    EXPECT_FALSE(ready);
    EXPECT_EQ(reason, "Direct DCOut 1234-SC0-DCOut0 is occupied by 1234-Plug0)");
    // The holder itself is not blocked by its own reservation. Otherwise a plug would lose READY
    // as soon as it had been given its output.
    EXPECT_TRUE(horbel()._allowedToSetPlugReady(PLUG0).first);
    // A holder from outside the connection's plugs does not block this step.
    graph().setReserved(OUT1, PLUG0);
    std::tie(ready, reason) = horbel()._allowedToSetPlugReady(PLUG3);
    EXPECT_TRUE(ready) << reason;  // the primary unit is taken over
}

TEST_F(TarnHorbelDecisions, PrimaryUnitIsTriedInTakeOverMode) {
    bootAll();
    // Both units held by others; the primary one is READY and reachable in take-over mode.
    graph().setReserved(PU0, "9999-Plug1");
    graph().setReserved(PU1, "9999-Plug2");
    EXPECT_TRUE(horbel()._allowedToSetPlugReady(PLUG0).first);
    // Now both ways are closed: the primary unit is not READY, which take-over cannot get past,
    // and PowerUnit1 is READY but still held by another plug.
    graph().changeServiceState(PU0, ServiceState::UNAVAILABLE);
    auto [ready, reason] = horbel()._allowedToSetPlugReady(PLUG0);
    EXPECT_FALSE(ready);
    EXPECT_EQ(reason, "No power unit could be routed to DC out 1234-SC0-DCOut0");
    // A free unit behind the relays makes it ready again.
    graph().setAvailable(PU1);
    EXPECT_TRUE(horbel()._allowedToSetPlugReady(PLUG0).first);
}

TEST_F(TarnHorbelDecisions, FaultyConsumerIsNotEvaluated) {
    bootAll();
    // The reported FAULT goes into the record, and the decision step is skipped. The plug is
    // therefore told nothing, even though units and outputs would allow READY.
    harness.boot("1234", "CONSUMER", {{PLUG0, plugCapability(PLUG0, "FAULT")}});
    EXPECT_EQ(horbel().recordState(PLUG0), ServiceState::FAULT);
    EXPECT_THAT(harness.server.serviceStates(), IsEmpty());
    EXPECT_THAT(harness.log.containing("1234-Plug0;Set service state"), IsEmpty());
}

TEST_F(TarnHorbelDecisions, AcConsumerWithoutStaticConnection) {
    // Neither a unit nor an output has booted here. For an AC plug the boot notification is
    // enough, because it needs no DC route.
    harness.boot("1234", "CONSUMER", {{"1234-Plug5", plugCapability("1234-Plug5", "BOOT", "AC")}});
    EXPECT_THAT(
        harness.log.containing("1234-Plug5;Set service state"),
        ElementsAre("[INFO];          1234-Plug5;Set service state from UNAVAILABLE to READY "
                    "(reason: AC consumer has sent boot notification)"));
    // After a connection loss its node is FAULT: it goes UNAVAILABLE first, then READY.
    harness.server.loseConnection("1234");
    // loseConnection put the client among the disconnected ones, where sending to it throws. It
    // has to be connected again before the new boot can be answered with a state.
    harness.server.connect("1234");
    harness.log.clear();
    harness.boot("1234", "CONSUMER", {{"1234-Plug5", plugCapability("1234-Plug5", "BOOT", "AC")}});
    EXPECT_THAT(
        harness.log.containing("1234-Plug5;Set service state"),
        ElementsAre("[INFO];          1234-Plug5;Set service state from FAULT to UNAVAILABLE "
                    "(reason: Consumer 1234-Plug5 does not have a static connection.)",
                    "[INFO];          1234-Plug5;Set service state from UNAVAILABLE to READY "
                    "(reason: AC consumer has sent boot notification)"));
}

// ---------------------------------------------------------------- power unit assignment

TEST_F(TarnHorbelDecisions, PowerUnitForAPlugRechecksItsNeighbour) {
    bootAll();
    // The call both picks the unit and reserves it for the plug. The first choice is the direct
    // unit behind the plug's own output.
    EXPECT_EQ(horbel().getPowerUnit(PLUG0), PU0);
    EXPECT_THAT(harness.log.containing("requested unit"),
                ElementsAre("[DEBUG];              Horbel;1234-Plug0 requested unit"));
    // getPowerUnit is a plain function, while the neighbour's decision is a coroutine. The
    // re-check waits on the loop and its message appears after the loop has run.
    harness.loop.runReady();
    // Plug4 shares the output Plug0 now holds: it is no longer ready.
    EXPECT_THAT(harness.server.serviceStates(), ElementsAre("1234:1234-Plug4=UNAVAILABLE"));

    // A unit reached through relays starts no re-check.
    harness.server.sent.clear();
    // PowerUnit0 is already held by this plug, so a second request adds the other unit and does
    // not return the same one again.
    EXPECT_EQ(horbel().getPowerUnit(PLUG0), PU1);
    harness.loop.runReady();
    EXPECT_THAT(harness.server.sent, IsEmpty());

    // No unit left: absent, and only the request line.
    harness.log.clear();
    EXPECT_EQ(horbel().getPowerUnit(PLUG4), std::nullopt);
    EXPECT_THAT(harness.log.containing("[DEBUG];              Horbel;"),
                ElementsAre("[DEBUG];              Horbel;1234-Plug4 requested unit"));
}

TEST_F(TarnHorbelDecisions, AcOutletIsTheConsumersOwnNode) {
    harness.boot("1234", "CONSUMER", {{"1234-Plug2", plugCapability("1234-Plug2", "BOOT", "AC")}});
    // There is no unit to look for: the plug's own node is reserved and occupied by the plug
    // itself. This makes the outlet fit the same bookkeeping as units, including release.
    EXPECT_TRUE(horbel().getAcOutlet("1234-Plug2"));
    EXPECT_EQ(graph().getReservationHolder("1234-Plug2"), "1234-Plug2");
    EXPECT_EQ(graph().getOccupier("1234-Plug2"), "1234-Plug2");
    // Taken is taken, even when the same plug asks again. The caller has to release the outlet
    // before requesting it anew.
    EXPECT_FALSE(horbel().getAcOutlet("1234-Plug2"));
    EXPECT_FALSE(horbel().getAcOutlet("1234-Plug5"));  // not READY
    EXPECT_FALSE(horbel().getAcOutlet("1234-Plug7"));  // no node
    horbel().releaseService("1234-Plug2");
    EXPECT_TRUE(graph().nodes().at("1234-Plug2")->isFree());
}

TEST_F(TarnHorbelDecisions, ReleasingHandsOverOrFrees) {
    bootAll();
    ASSERT_EQ(horbel().getPowerUnit(PLUG0), PU0);
    harness.loop.runReady();
    // Plug4 reserves the unit while Plug0 still uses it: releasing hands it over.
    graph().setReserved(PU0, PLUG4);
    harness.log.clear();
    horbel().releaseService(PU0);
    EXPECT_EQ(graph().getOccupier(PU0), PLUG4);
    EXPECT_EQ(graph().getReservationHolder(PU0), PLUG4);
    EXPECT_THAT(harness.log.containing("Released"),
                ElementsAre("[INFO]; 1234-PS0-PowerUnit0;Released service from 1234-Plug0 and "
                            "re-assigned it to 1234-Plug4"));

    // A DC output is re-assigned without a log line.
    graph().setOccupied(OUT0, PLUG0);
    graph().setReserved(OUT0, PLUG4);
    harness.log.clear();
    horbel().releaseService(OUT0);
    // Unlike a unit, an output keeps the new holder's reservation but ends up with no occupier.
    // Occupying it is left to a later step, such as getAssignedDcOuts.
    EXPECT_EQ(graph().getReservationHolder(OUT0), PLUG4);
    EXPECT_EQ(graph().getOccupier(OUT0), std::nullopt);
    EXPECT_THAT(harness.log.texts(), IsEmpty());

    // Reserved and used by the same plug: freed, and the other plugs of its output re-checked.
    harness.server.sent.clear();
    harness.log.clear();
    // After the handover Plug4 is both holder and occupier of the unit, so nobody is waiting for
    // it and this release frees it completely.
    horbel().releaseService(PU0);
    EXPECT_TRUE(graph().nodes().at(PU0)->isFree());
    EXPECT_THAT(harness.log.containing("Released"),
                ElementsAre("[INFO]; 1234-PS0-PowerUnit0;Released service from 1234-Plug4"));
    // Releasing only queues the re-check. Plug0's decision is made once the loop runs.
    harness.loop.runReady();
    // Plug0 shares the output, which Plug4 still holds.
    EXPECT_THAT(
        harness.log.containing("1234-Plug0;Set service state"),
        ElementsAre(::testing::HasSubstr("(reason: Direct DCOut 1234-SC0-DCOut0 is occupied "
                                         "by 1234-Plug4))")));

    // Released again: free already.
    harness.log.clear();
    // A repeated release changes nothing and does not throw. It leaves a debug line, so callers
    // may release without asking first.
    horbel().releaseService(PU0);
    EXPECT_THAT(harness.log.texts(),
                ElementsAre("[DEBUG]; 1234-PS0-PowerUnit0;Releasing service 1234-PS0-PowerUnit0 "
                            "that was free already. Unexpected sequence!"));

    // Reserved and used by one plug: freed.
    graph().setReserved(OUT1, PLUG3);
    graph().setOccupied(OUT1, PLUG3);
    graph().setReserved(OUT1, PLUG3);
    horbel().releaseService(OUT1);
    EXPECT_TRUE(graph().nodes().at(OUT1)->isFree());
}

TEST_F(TarnHorbelDecisions, ReleasingAUnitRechecksThePlugsOfItsOutput) {
    bootAll();
    ASSERT_EQ(horbel().getPowerUnit(PLUG0), PU0);
    harness.loop.runReady();
    // Starting point for the check below: a READY message can be expected only if Plug4's record
    // has left READY before.
    ASSERT_EQ(horbel().recordState(PLUG4), ServiceState::UNAVAILABLE);
    // Called for its effect as well as its result: it occupies DCOut0 for Plug0. The route to the
    // direct unit passes through that one output, hence the size of one.
    ASSERT_THAT(horbel().getAssignedDcOuts({PU0}, PLUG0), SizeIs(1));
    // The plug gives back its output and its unit; Plug4 is ready again once, after the output.
    harness.server.sent.clear();
    horbel().releaseService(OUT0);
    horbel().releaseService(PU0);
    // Both releases come first and the loop runs afterwards. A further decision on Plug4 would
    // find its record at READY already and send nothing, which leaves a single message.
    harness.loop.runReady();
    EXPECT_THAT(harness.server.serviceStates(), ElementsAre("1234:1234-Plug4=READY"));
    EXPECT_TRUE(graph().nodes().at(OUT0)->isFree());
    EXPECT_TRUE(graph().nodes().at(PU0)->isFree());
}

TEST_F(TarnHorbelDecisions, ClearAllReservations) {
    bootAll();
    harness.log.clear();
    // With nothing held by the plug the call is silent, so it can be made as a precaution.
    horbel().clearAllReservations(PLUG0);
    EXPECT_THAT(harness.log.texts(), IsEmpty());
    ASSERT_EQ(horbel().getPowerUnit(PLUG0), PU0);
    // A second plug's hold on another output, to show that clearing works by plug and leaves the
    // reservations of others in place.
    graph().setReserved(OUT1, PLUG3);
    graph().setOccupied(OUT1, PLUG3);
    harness.loop.runReady();
    harness.log.clear();
    horbel().clearAllReservations(PLUG0);
    // One getPowerUnit call reserved three nodes: the plug itself, its output and the unit. They
    // are cleared and logged in that order, from the consumer towards the unit.
    EXPECT_THAT(
        harness.log.containing("Leftover"),
        ElementsAre(
            "[INFO];          1234-Plug0;Leftover reservation by cleared for 1234-Plug0",
            "[INFO];          1234-Plug0;Leftover reservation by cleared for 1234-SC0-DCOut0",
            "[INFO];          1234-Plug0;Leftover reservation by cleared for 1234-PS0-PowerUnit0"));
    EXPECT_TRUE(graph().nodes().at(PU0)->isFree());
    EXPECT_EQ(graph().getOccupier(OUT1), PLUG3);
}

// ---------------------------------------------------------------- DC-output and route queries

TEST(TarnHorbelDcOuts, DcOutsOfARouteFromTheConsumerSide) {
    auto node = [](const char* id, tarn::ClientRole role) {
        return std::make_shared<tarn::ServiceNode>(id, role);
    };
    // The route runs from the unit to the consumer, and the five nodes make four hops, hence
    // distance 4.
    tarn::DCRoute route{.powerUnit = "u",
                        .consumer = "c",
                        .route = {node("u", tarn::ClientRole::POWER_STACK),
                                  node("A", tarn::ClientRole::SWITCH_CONTROL),
                                  node("B", tarn::ClientRole::SWITCH_CONTROL),
                                  node("C", tarn::ClientRole::SWITCH_CONTROL),
                                  node("c", tarn::ClientRole::CONSUMER)},
                        .distance = 4};
    // Outputs come back in reverse, starting at the consumer, each paired with its neighbour on
    // the consumer side. C touches the consumer and has no such output, B leads to C and A leads
    // to B. Unit and consumer nodes are left out.
    EXPECT_THAT(Horbel::_getDcOutsFromRoute(route),
                ElementsAre(Pair("C", std::nullopt), Pair("B", "C"), Pair("A", "B")));
    // distance still says 4 although this route has two hops. The result depends on the nodes
    // alone.
    route.route = {node("u", tarn::ClientRole::POWER_STACK),
                   node("A", tarn::ClientRole::SWITCH_CONTROL),
                   node("c", tarn::ClientRole::CONSUMER)};
    EXPECT_THAT(Horbel::_getDcOutsFromRoute(route), ElementsAre(Pair("A", std::nullopt)));
}

TEST_F(TarnHorbelDecisions, AssignedDcOutsAreOccupiedOnceEach) {
    bootAll();
    EXPECT_THAT(horbel().getAssignedDcOuts({}, PLUG3), IsEmpty());
    // Plug3 takes its direct unit first and then the other one. The routes are PowerUnit1, DCOut1,
    // Plug3 and PowerUnit0, DCOut0, DCOut1, Plug3.
    ASSERT_EQ(horbel().getPowerUnit(PLUG3), PU1);
    ASSERT_EQ(horbel().getPowerUnit(PLUG3), PU0);
    harness.loop.runReady();
    // Both routes end in OUT1; its neighbour comes from the first unit's route.
    const auto dcOuts = horbel().getAssignedDcOuts({PU1, PU0, "1234-PS0-PowerUnit7"}, PLUG3);
    EXPECT_THAT(dcOuts, ElementsAre(Pair(OUT1, std::nullopt), Pair(OUT0, OUT1)));
    EXPECT_EQ(graph().getOccupier(OUT0), PLUG3);
    EXPECT_EQ(graph().getOccupier(OUT1), PLUG3);
    EXPECT_EQ(graph().getReservationHolder(OUT1), PLUG3);

    // Every output on the route must be in the given list, while additional entries such as "x" do
    // no harm. With DCOut0 missing, the next check fails because the relay path is incomplete.
    EXPECT_TRUE(horbel().checkPowerUnitIsRouted(PLUG3, PU0, {OUT0, OUT1, "x"}));
    EXPECT_FALSE(horbel().checkPowerUnitIsRouted(PLUG3, PU0, {OUT1}));
    harness.log.clear();
    // Plug0 has not been given PowerUnit0 here, so there is no route to compare. The answer is
    // false with a warning, not an exception.
    EXPECT_FALSE(horbel().checkPowerUnitIsRouted(PLUG0, PU0, {OUT0}));
    EXPECT_THAT(
        harness.log.texts(),
        ElementsAre("[WARNING];              Horbel;Failed to get DC outs. No route between "
                    "1234-Plug0 and 1234-PS0-PowerUnit0!"));

    // Works as a filter on the given list: order and duplicates are kept, so PowerUnit0 appears
    // twice.
    EXPECT_THAT(horbel().getAssignedPowerUnits(PLUG3, {PU0, PU1, PU0}), ElementsAre(PU0, PU1, PU0));
    // Moving the reservation is enough to drop the unit from Plug3's list, so the filter goes by
    // the current holder and not by earlier assignments.
    graph().setReserved(PU0, PLUG0);
    EXPECT_THAT(horbel().getAssignedPowerUnits(PLUG3, {PU0, PU1}), ElementsAre(PU1));
}

TEST_F(TarnHorbelDecisions, RouteWithAnOutputOfAnotherConsumerContributesNothing) {
    bootAll();
    ASSERT_EQ(horbel().getPowerUnit(PLUG3), PU1);
    ASSERT_EQ(horbel().getPowerUnit(PLUG3), PU0);
    harness.loop.runReady();
    // DCOut0 lies on the route to PowerUnit0, so one foreign output spoils that whole route.
    // DCOut1 is still returned because the direct route to PowerUnit1 supplies it.
    graph().setReserved(OUT0, PLUG0);
    // The blocked unit comes first on purpose of the order check: its failure must not end the
    // search before PowerUnit1 is looked at.
    const auto dcOuts = horbel().getAssignedDcOuts({PU0, PU1}, PLUG3);
    EXPECT_THAT(dcOuts, ElementsAre(Pair(OUT1, std::nullopt)));
    // The blocked output must not be occupied on the way, or Plug3 would be using what Plug0 has
    // reserved.
    EXPECT_EQ(graph().getOccupier(OUT0), std::nullopt);
}

TEST_F(TarnHorbelDecisions, PowerUnitsToRelease) {
    // Each output leads to its direct unit, in the order given: DCOut1 gives PowerUnit1 and DCOut0
    // gives PowerUnit0. The repeated output adds nothing, and neither do the unknown id and the
    // plug. Nothing has booted, so the answer comes from the configured layout and not from
    // service states.
    EXPECT_THAT(horbel().getPowerUnitsToRelease({OUT1, OUT0, OUT1, "nope", PLUG0}),
                ElementsAre(PU1, PU0));
    // A second, independent harness, since the fixture's is fixed to the all-in-one layout.
    // Serials appear in ids padded to four digits, so device 7 becomes 0007 and consumer 42
    // becomes 0042.
    HorbelHarness distributed({{"ControlHub/SystemLayout", "Distributed"},
                               {"Device/Type", "dellmar&charge"},
                               {"Device/Serial", 7},
                               {"ControlHub/Connection/Output0/ConsumerSerial", 42},
                               {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut1"}},
                              init::MainBoardType::CONTROLLER);
    auto& other = distributed.build();
    // The output with the consumer's serial has no direct unit in this layout and yields nothing.
    // Only the device's own output leads to a unit that can be released.
    EXPECT_THAT(other.getPowerUnitsToRelease({"0042-SC0-DCOut1"}), IsEmpty());
    EXPECT_THAT(other.getPowerUnitsToRelease({"0042-SC0-DCOut1", "0007-SC0-DCOut0"}),
                ElementsAre("0007-PS0-PowerUnit0"));
}

}  // namespace
