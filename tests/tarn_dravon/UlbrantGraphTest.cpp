// Service graph construction, relay links and the event log of the connection representation.

#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/Ulbrant.hpp"

#include "tarn_dravon/HubLogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tarn::ClientRole;
using tarn::StaticConnectionData;
using tarn::Ulbrant;
using tarn::test::HubLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps only the ids, in the order in which the node holds its links, so an ElementsAre check on
// the result also checks that order. Distances are lost here and have to be read with
// getConnections().at(id).
std::vector<std::string> keysOf(const tarn::ServiceNode::Links& links) {
    std::vector<std::string> keys;
    for (const auto& [id, distance] : links) keys.push_back(id);
    return keys;
}

TEST(TarnUlbrantGraph, MatrixOutputWithoutConsumerSideOutputLinksToEveryConsumer) {
    // The capture has to exist before the graph, because the messages checked below are written
    // while the graph is being constructed.
    HubLogCapture log;
    Ulbrant graph({{.consumerIds = {"1234-Plug0", "1234-Plug4"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "1234-SC0-DCOut0",
                    .powerUnitId = "1234-PS0-PowerUnit0"}},
                  "kav410&charge");

    // Services are listed in order of creation: consumers, then the matrix output, then the power
    // unit. The list is not sorted by name, or the PS0 unit would come before the SC0 output.
    EXPECT_THAT(graph.getAllServices(),
                ElementsAre("1234-Plug0", "1234-Plug4", "1234-SC0-DCOut0", "1234-PS0-PowerUnit0"));
    const auto& matrix = *graph.nodes().at("1234-SC0-DCOut0");
    EXPECT_EQ(matrix.type(), ClientRole::SWITCH_CONTROL);
    EXPECT_THAT(keysOf(matrix.getConnections()), ElementsAre("1234-Plug0", "1234-Plug4"));
    EXPECT_THAT(keysOf(graph.nodes().at("1234-PS0-PowerUnit0")->getConnections()),
                ElementsAre("1234-SC0-DCOut0"));
    EXPECT_EQ(graph.nodes().at("1234-PS0-PowerUnit0")->type(), ClientRole::POWER_STACK);
    // A wired link, as opposed to a relay, has distance 1.
    EXPECT_EQ(graph.nodes().at("1234-PS0-PowerUnit0")->getConnections().at("1234-SC0-DCOut0"), 1);
    // One message per node in creation order, with the skipped consumer-side output reported
    // between the consumers and the matrix output. The topic is right-aligned to 20 characters:
    // "interconnection" has 15, so five spaces stand before it.
    EXPECT_THAT(log.texts(),
                ElementsAre("[INFO];     interconnection;Initialized service 1234-Plug0 (no "
                            "downstream connections)",
                            "[INFO];     interconnection;Initialized service 1234-Plug4 (no "
                            "downstream connections)",
                            "[DEBUG];     interconnection;Skip creation of consumer side DC out "
                            "connected to 1234-SC0-DCOut0 (not configured)",
                            "[INFO];     interconnection;Initialized service 1234-SC0-DCOut0 "
                            "linked to 1234-Plug0, 1234-Plug4",
                            "[INFO];     interconnection;Initialized service 1234-PS0-PowerUnit0 "
                            "linked to 1234-SC0-DCOut0"));
    EXPECT_EQ(graph.maximumRouteLength(), 8);
}

TEST(TarnUlbrantGraph, ConsumerSideOutputSitsBetweenMatrixAndConsumers) {
    // With a consumer-side output the chain is unit, matrix output, consumer-side output, plugs.
    // The matrix output then has that single link and none to the plugs, unlike in the test above.
    Ulbrant graph({{.consumerIds = {"0042-Plug1", "0042-Plug2"},
                    .consumerDcOutId = "0042-SC0-DCOut1",
                    .matrixId = "0007-SC0-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit0"}},
                  std::string(tarn::DeviceType::DELLMAR));
    EXPECT_TRUE(graph.isDistributedSetup());
    EXPECT_THAT(keysOf(graph.nodes().at("0007-SC0-DCOut0")->getConnections()),
                ElementsAre("0042-SC0-DCOut1"));
    EXPECT_THAT(keysOf(graph.nodes().at("0042-SC0-DCOut1")->getConnections()),
                ElementsAre("0042-Plug1", "0042-Plug2"));
    EXPECT_EQ(graph.nodes().at("0042-SC0-DCOut1")->type(), ClientRole::SWITCH_CONTROL);
    // Every id of the connection maps to it, the consumer-side output included.
    for (const char* id :
         {"0042-Plug1", "0042-Plug2", "0042-SC0-DCOut1", "0007-SC0-DCOut0", "0007-PS0-PowerUnit0"})
        ASSERT_NE(graph.getStaticConnection(id), nullptr) << id;
    // Looking up any id of a connection returns the whole record, which leads from a plug to its
    // power unit.
    EXPECT_EQ(graph.getStaticConnection("0042-Plug2")->powerUnitId, "0007-PS0-PowerUnit0");
    // An id that no connection names gives a null pointer, so the result has to be tested before
    // it is dereferenced.
    EXPECT_EQ(graph.getStaticConnection("0042-Plug3"), nullptr);
    EXPECT_EQ(graph.maximumRouteLength(), 8);
}

TEST(TarnUlbrantGraph, EdgeShapesOfStaticConnections) {
    HubLogCapture log;
    // The first connection mixes a "None" consumer with a real plug and has an empty output id.
    // The second has no consumers at all. The two ids in the last argument belong to no
    // connection.
    Ulbrant graph({{.consumerIds = {"0007-None", "0007-Plug1"},
                    .consumerDcOutId = "",
                    .matrixId = "0007-SC0-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit0"},
                   {.consumerIds = {},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut1",
                    .powerUnitId = "0007-PS0-PowerUnit1"}},
                  "kav410&charge", {"0007-Plug2", "0007-Plug5"});
    // A consumer id ending in "None" gets a node but no link; an empty consumer-side output is
    // none.
    EXPECT_TRUE(graph.hasService("0007-None"));
    EXPECT_THAT(keysOf(graph.nodes().at("0007-SC0-DCOut0")->getConnections()),
                ElementsAre("0007-Plug1"));
    EXPECT_FALSE(graph.hasService(""));
    // An output whose connection lists no consumers is still created, and it logs the same closing
    // text as a plug. The id in the search string leaves the plugs' messages out of the match.
    EXPECT_THAT(log.containing("0007-SC0-DCOut1 (no downstream connections)"),
                ::testing::SizeIs(1));
    // AC consumers: nodes without links and without static connection.
    EXPECT_TRUE(graph.nodes().at("0007-Plug5")->getConnections().empty());
    EXPECT_EQ(graph.nodes().at("0007-Plug5")->type(), ClientRole::CONSUMER);
    EXPECT_EQ(graph.getStaticConnection("0007-Plug5"), nullptr);
    // The extra consumers are appended after everything the connections create, in the order
    // given.
    EXPECT_EQ(graph.getAllServices().back(), "0007-Plug5");
}

TEST(TarnUlbrantGraph, IdNamedTwiceKeepsItsPlaceWithTheLaterNodeAndRecord) {
    HubLogCapture log;
    // Both connections name 0007-Plug0, while their outputs and units differ, so the plug is the
    // only id for which two records compete.
    Ulbrant graph({{.consumerIds = {"0007-Plug0"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit0"},
                   {.consumerIds = {"0007-Plug0"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut1",
                    .powerUnitId = "0007-PS0-PowerUnit1"}},
                  "kav410&charge");
    // The node is initialized once per mention, hence two messages. The space that ends the search
    // text keeps longer ids with the same beginning from matching.
    EXPECT_THAT(log.containing("Initialized service 0007-Plug0 "), ::testing::SizeIs(2));
    EXPECT_EQ(graph.getAllServices().front(), "0007-Plug0");
    // The shared plug resolves to the second connection. That also decides its primary power unit,
    // which a later selection takes from this record.
    EXPECT_EQ(graph.getStaticConnection("0007-Plug0")->matrixId, "0007-SC0-DCOut1");
    // An output named once keeps its own record, so the overwriting is per id and does not replace
    // the first connection as a whole.
    EXPECT_EQ(graph.getStaticConnection("0007-SC0-DCOut0")->matrixId, "0007-SC0-DCOut0");
}

TEST(TarnUlbrantGraph, LongTopicIsWrittenWholeAndDisabledLevelsFormatNothing) {
    HubLogCapture log;
    Ulbrant graph({{.consumerIds = {"0007-Plug0"},
                    .consumerDcOutId = std::nullopt,
                    .matrixId = "0007-SC0-DCOut0",
                    .powerUnitId = "0007-PS0-PowerUnit0"}},
                  "kav410&charge");
    log.clear();
    // The consumer id is the topic of this warning; a 25-character topic stands unpadded.
    const std::string longConsumer = "0007-Plug0-with-long-name";
    // The length matters: it must exceed the 20-character topic width, or the expected text below
    // would need leading spaces.
    ASSERT_EQ(longConsumer.size(), 25u);
    // The consumer id names no node of this graph. A reservation holder is stored as plain text
    // and is not looked up.
    graph.setReserved("0007-SC0-DCOut0", longConsumer);
    // The first reservation is silent. Repeating it for the same holder writes the warning, so
    // exactly one message is expected.
    graph.setReserved("0007-SC0-DCOut0", longConsumer);
    EXPECT_THAT(log.texts(),
                ElementsAre("[WARNING];" + longConsumer +
                            ";Service 0007-SC0-DCOut0 is already reserved for " + longConsumer));

    // State changes are reported at info level, so with the threshold at Warning the call below
    // must still succeed while leaving no message behind.
    framework::getLogger(tarn::CONTROL_HUB_LOGGER_NAME)->setLevel(framework::LogLevel::Warning);
    log.clear();
    EXPECT_TRUE(graph.changeServiceState("0007-Plug0", tarn::ServiceState::READY, "x"));
    EXPECT_THAT(log.texts(), IsEmpty());
}

// ---------------------------------------------------------------- relay distances

struct RelayCase {
    std::string deviceType;
    // Passed on as the third argument of addRelayConnection. On distributed device types it fixes
    // the distance at 4, whatever the two output numbers are.
    bool consumerRelay;
    std::string from;
    std::string to;
    int distance;
};

// Six outputs per device on matrix 0, three on matrix 1, for serials 0007, 0012 and 12345.
std::vector<StaticConnectionData> relayTestConnections() {
    // No connection lists consumers, so the outputs start without links and each link a test finds
    // on them was added by addRelayConnection.
    std::vector<StaticConnectionData> out;
    // The counter runs on across matrices and devices: 0007 gets units 0 to 8, 0012 gets 9 to 17
    // and 12345 gets 18 to 26. Unit and output numbers therefore differ in most places, for
    // example 0007-SC1-DCOut0 is fed by PowerUnit6.
    int unit = 0;
    // The loop variable is a std::string although the list holds literals, because the
    // concatenations below need a string operand.
    for (const std::string serial : {"0007", "0012", "12345"}) {
        for (int m = 0; m < 6; ++m)
            out.push_back({.consumerIds = {},
                           .consumerDcOutId = std::nullopt,
                           .matrixId = serial + "-SC0-DCOut" + std::to_string(m),
                           .powerUnitId = serial + "-PS0-PowerUnit" + std::to_string(unit++)});
        for (int m = 0; m < 3; ++m)
            out.push_back({.consumerIds = {},
                           .consumerDcOutId = std::nullopt,
                           .matrixId = serial + "-SC1-DCOut" + std::to_string(m),
                           .powerUnitId = serial + "-PS1-PowerUnit" + std::to_string(unit++)});
    }
    return out;
}

TEST(TarnUlbrantRelays, DistanceTable) {
    const std::string tw1(tarn::DeviceType::TW1_CABINET);
    const std::string dellmar(tarn::DeviceType::DELLMAR);
    // Outputs 0 to 2 form one stack and 3 to 5 the other, so DCOut2 and DCOut3 are adjacent by
    // number and still at distance 2 on other distributed types. Diagonal pairs differ by three: 0
    // and 3, 1 and 4, 2 and 5.
    const std::vector<RelayCase> cases = {
        // Not distributed: every relay is 1, consumer relay or not.
        {"kav410&charge", false, "0007-SC0-DCOut0", "0007-SC0-DCOut3", 1},
        {"kav410&charge", true, "0007-SC0-DCOut0", "0012-SC0-DCOut3", 1},
        // Distributed: a consumer relay is 4, on a Tw1 cabinet too.
        {dellmar, true, "0007-SC0-DCOut1", "0012-SC0-DCOut2", 4},
        {tw1, true, "0007-SC0-DCOut0", "0012-SC0-DCOut3", 4},
        // Tw1 cabinet: diagonal 3, any other pair 2 (0 and 2 are no hexagon neighbours).
        {tw1, false, "0007-SC0-DCOut0", "0007-SC0-DCOut3", 3},
        {tw1, false, "0007-SC0-DCOut3", "0007-SC0-DCOut0", 3},
        {tw1, false, "0007-SC0-DCOut1", "0007-SC0-DCOut4", 3},
        {tw1, false, "0007-SC0-DCOut5", "0007-SC0-DCOut2", 3},
        {tw1, false, "0007-SC0-DCOut0", "0007-SC0-DCOut2", 2},
        {tw1, false, "0007-SC0-DCOut0", "0007-SC0-DCOut1", 2},
        // Other distributed types: same stack 1, other stack 2; only local names count.
        {dellmar, false, "0007-SC0-DCOut1", "0007-SC0-DCOut2", 1},
        {dellmar, false, "0007-SC0-DCOut2", "0007-SC0-DCOut3", 2},
        {dellmar, false, "0007-SC0-DCOut3", "0007-SC0-DCOut5", 1},
        {dellmar, false, "0007-SC0-DCOut1", "0007-SC1-DCOut0", 1},
        {dellmar, false, "0007-SC0-DCOut1", "0007-SC0-DCOut1", 1},
        // Serials of five digits follow the same rules.
        {dellmar, false, "12345-SC0-DCOut1", "12345-SC0-DCOut4", 2},
        {dellmar, false, "12345-SC0-DCOut0", "12345-SC1-DCOut2", 1},
        {tw1, false, "12345-SC0-DCOut2", "12345-SC0-DCOut5", 3},
        {tw1, false, "12345-SC0-DCOut2", "12345-SC0-DCOut4", 2},
    };
    for (const auto& c : cases) {
        // Each row gets a new graph, since a link added twice keeps its shorter distance and rows
        // could otherwise influence each other.
        Ulbrant graph(relayTestConnections(), c.deviceType);
        // A true result does not prove that the link exists, as skipped targets also end in true.
        // The at(c.to) below does, because it throws when the link is missing.
        ASSERT_TRUE(graph.addRelayConnection(c.from, {c.to}, c.consumerRelay));
        EXPECT_EQ(graph.nodes().at(c.from)->getConnections().at(c.to), c.distance)
            << c.deviceType << (c.consumerRelay ? " consumer relay " : " ") << c.from << " -> "
            << c.to;
    }
}

TEST(TarnUlbrantRelays, LinksAreDirectedAndLoggedInOrder) {
    HubLogCapture log;
    Ulbrant graph(relayTestConnections(), std::string(tarn::DeviceType::DELLMAR));
    log.clear();
    ASSERT_TRUE(
        graph.addRelayConnection("0007-SC0-DCOut0", {"0007-SC0-DCOut1", "0007-SC0-DCOut4"}));
    EXPECT_THAT(keysOf(graph.nodes().at("0007-SC0-DCOut0")->getConnections()),
                ElementsAre("0007-SC0-DCOut1", "0007-SC0-DCOut4"));
    // Only the node named first receives a link. A relay usable both ways needs a second call with
    // the ends swapped.
    EXPECT_FALSE(graph.nodes().at("0007-SC0-DCOut1")->getConnections().contains("0007-SC0-DCOut0"));
    // Output 1 is in the same stack as output 0 and gets distance 1; output 4 is in the other
    // stack and gets 2. Each target has its own message, in the order of the list.
    EXPECT_THAT(log.texts(), ElementsAre("[DEBUG];     interconnection;Add relay connection from "
                                         "0007-SC0-DCOut0 to 0007-SC0-DCOut1 (distance=1)",
                                         "[DEBUG];     interconnection;Add relay connection from "
                                         "0007-SC0-DCOut0 to 0007-SC0-DCOut4 (distance=2)"));
}

TEST(TarnUlbrantRelays, RefusedAndFailingCalls) {
    HubLogCapture log;
    Ulbrant tw1(relayTestConnections(), std::string(tarn::DeviceType::TW1_CABINET));
    log.clear();
    // An empty target list counts as success and does nothing.
    EXPECT_TRUE(tw1.addRelayConnection("0007-SC0-DCOut0", {}));
    // The source has to be a switch output: an existing power unit is refused just like the
    // unknown output in the next call. Both refusals are silent, so the return value is their only
    // sign.
    EXPECT_FALSE(tw1.addRelayConnection("0007-PS0-PowerUnit0", {"0007-SC0-DCOut1"}));
    EXPECT_FALSE(tw1.addRelayConnection("0007-SC0-DCOut9", {"0007-SC0-DCOut1"}));
    EXPECT_THAT(log.texts(), IsEmpty());
    // Matrix 1 is not read by the diagonal rule: that member is skipped, the others are linked.
    EXPECT_TRUE(tw1.addRelayConnection(
        "0007-SC0-DCOut0", {"0007-SC0-DCOut1", "0007-SC1-DCOut0", "0007-SC0-DCOut2"}));
    // The rejected target stood in the middle of the list. The link to DCOut2 after it shows that
    // the loop goes on instead of stopping at the first bad id.
    EXPECT_THAT(keysOf(tw1.nodes().at("0007-SC0-DCOut0")->getConnections()),
                ElementsAre("0007-SC0-DCOut1", "0007-SC0-DCOut2"));
    EXPECT_THAT(log.containing("[WARNING]"),
                ElementsAre("[WARNING];     interconnection;Skip relay connection from "
                            "0007-SC0-DCOut0 to 0007-SC1-DCOut0: '0007-SC1-DCOut0' is not a DC "
                            "output id the relay rules know"));
    // Members that name no node are skipped before the rules read them, malformed ids among them.
    Ulbrant other(relayTestConnections(), std::string(tarn::DeviceType::DELLMAR));
    log.clear();
    EXPECT_TRUE(other.addRelayConnection(
        "0007-SC0-DCOut0", {"0099-SC0-DCOut1", "0007-SC0-DCOut", "DCOut3", "0007-SC0-DCOut2"}));
    EXPECT_THAT(keysOf(other.nodes().at("0007-SC0-DCOut0")->getConnections()),
                ElementsAre("0007-SC0-DCOut2"));
    // "unknown service" rather than "not a DC output id" proves the order of the checks. Parsing
    // first would have rejected "0007-SC0-DCOut" and "DCOut3" with the other text.
    EXPECT_THAT(log.containing("[WARNING]"),
                ElementsAre("[WARNING];     interconnection;Skip relay connection from "
                            "0007-SC0-DCOut0 to unknown service 0099-SC0-DCOut1",
                            "[WARNING];     interconnection;Skip relay connection from "
                            "0007-SC0-DCOut0 to unknown service 0007-SC0-DCOut",
                            "[WARNING];     interconnection;Skip relay connection from "
                            "0007-SC0-DCOut0 to unknown service DCOut3"));
}

TEST(TarnUlbrantRelays, MergingRuleHelpers) {
    // Only the output number decides: 0 and 2 both lie in 0 to 2, although the serials and
    // matrices differ.
    EXPECT_TRUE(Ulbrant::_isSamePowerStack("0007-SC0-DCOut0", "0012-SC1-DCOut2"));
    EXPECT_FALSE(Ulbrant::_isSamePowerStack("0007-SC0-DCOut2", "0007-SC0-DCOut3"));
    EXPECT_TRUE(Ulbrant::_isSamePowerStack("123456-SC1-DCOut4", "0007-SC0-DCOut5"));
    // In this and the next two checks only the first id is malformed: a serial of three digits, a
    // matrix number of 2, an output number of 6. The second id is valid, so the exception can only
    // come from the first.
    EXPECT_THROW(Ulbrant::_isSamePowerStack("007-SC0-DCOut0", "0007-SC0-DCOut1"),
                 std::invalid_argument);
    EXPECT_THROW(Ulbrant::_isSamePowerStack("0007-SC2-DCOut0", "0007-SC0-DCOut1"),
                 std::invalid_argument);
    EXPECT_THROW(Ulbrant::_isSamePowerStack("0007-SC0-DCOut6", "0007-SC0-DCOut1"),
                 std::invalid_argument);
    // 4 and 1 differ by three and are diagonal; 4 and 2 in the next check differ by two and are
    // not.
    EXPECT_TRUE(Ulbrant::_isDiagonalRelay("0007-SC0-DCOut4", "0007-SC0-DCOut1"));
    EXPECT_FALSE(Ulbrant::_isDiagonalRelay("0007-SC0-DCOut4", "0007-SC0-DCOut2"));
    EXPECT_TRUE(Ulbrant::_isDiagonalRelay("98765-SC0-DCOut0", "98765-SC0-DCOut3"));
    // This is the kind of id that addRelayConnection skips with a warning on a Tw1 cabinet. Called
    // directly, the helper throws instead.
    EXPECT_THROW(Ulbrant::_isDiagonalRelay("0007-SC1-DCOut0", "0007-SC0-DCOut3"),
                 std::invalid_argument);
}

TEST(TarnUlbrantRelays, RelayReportedAgainKeepsTheShorterDistance) {
    Ulbrant graph(relayTestConnections(), std::string(tarn::DeviceType::DELLMAR));
    // The calls give 4, then 1, then 4 again. The second shows that a shorter distance replaces a
    // longer one, the third that a longer one does not replace it.
    graph.addRelayConnection("0007-SC0-DCOut0", {"0012-SC0-DCOut0"}, true);
    graph.addRelayConnection("0007-SC0-DCOut0", {"0012-SC0-DCOut0"}, false);
    graph.addRelayConnection("0007-SC0-DCOut0", {"0012-SC0-DCOut0"}, true);
    EXPECT_EQ(graph.nodes().at("0007-SC0-DCOut0")->getConnections().at("0012-SC0-DCOut0"), 1);
}

}  // namespace
