// The board interconnection tables: which static connections the capability manager derives
// from layout, device type, main board and configuration.

#include "framework/util/FeatureFlags.hpp"
#include "tarn/dravon/DeviceType.hpp"

#include "tarn_dravon/HorbelHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using init::MainBoardType;
using tarn::Horbel;
using tarn::StaticConnectionData;
using tarn::test::HorbelHarness;
using tarn::test::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds one expected row: the plugs, an optional inlet on the consumer's side, the switch output
// and the power unit. An empty list with nullopt stands for an output that has no consumer
// configured.
StaticConnectionData conn(std::vector<std::string> consumers, std::optional<std::string> dcOut,
                          std::string matrix, std::string unit) {
    return {.consumerIds = std::move(consumers),
            .consumerDcOutId = std::move(dcOut),
            .matrixId = std::move(matrix),
            .powerUnitId = std::move(unit)};
}

// The six outputs of a distributed table on `serial`, none configured.
std::vector<StaticConnectionData> bare(const std::string& serial,
                                       std::span<const Horbel::OutputLink> links) {
    // Each link holds the two id suffixes, so serial "0007" with "SC0-DCOut0" and "PS0-PowerUnit0"
    // gives "0007-SC0-DCOut0" and "0007-PS0-PowerUnit0". Row order follows the links, which lets
    // the cases below address output N as element N.
    std::vector<StaticConnectionData> out;
    for (const auto& [matrix, unit] : links)
        out.push_back(conn({}, std::nullopt, serial + "-" + std::string(matrix),
                           serial + "-" + std::string(unit)));
    return out;
}

// Finds the consumers by structure, not by their type: a consumer node without a static connection
// counts. In the all-in-one wiring Plug0 hangs on output 0 and drops out, while Plug2 and Plug5
// remain.
std::vector<std::string> acConsumersOf(const tarn::Ulbrant& graph) {
    std::vector<std::string> out;
    for (const auto& [id, node] : graph.nodes())
        if (node->type() == tarn::ClientRole::CONSUMER && !graph.getStaticConnection(id))
            out.push_back(id);
    return out;
}

// One row of the table test: the inputs are configuration, board and the DOCKER flag, the rest is
// what the built graph and the log must show. Both lists are compared element by element in order.
struct TableCase {
    std::string name;
    Json config;
    MainBoardType board;
    bool docker;
    std::vector<StaticConnectionData> expected;
    std::vector<std::string> acConsumers;
    // How many duplicate-service error lines the construction logs, one for each rejected output.
    std::size_t errorLines;
};

std::vector<TableCase> tableCases() {
    const Json aio = HorbelHarness::allInOneConfig();
    // The serial is the number 7 here and appears as "0007" in the ids, so these cases also cover
    // the padding to four digits.
    const Json distributed = {{"ControlHub/SystemLayout", "Distributed"},
                              {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                              {"Device/Serial", 7}};
    // Takes the base by value, so `aio` and `distributed` stay unchanged for the next case. Keys
    // are added or overwritten; a null overwrites the old value and does not erase the key.
    auto with = [](Json base, const Json& more) {
        for (auto it = more.begin(); it != more.end(); ++it) base[it.key()] = *it;
        return base;
    };
    const std::vector<std::string> aioAc{"1234-Plug2", "1234-Plug5"};
    // On the base board each output serves two plugs: output 0 has 0 and 4, output 1 has 3 and 1.
    // The order inside a row counts in the comparison.
    const auto baseAio = std::vector<StaticConnectionData>{
        conn({"1234-Plug0", "1234-Plug4"}, std::nullopt, "1234-SC0-DCOut0", "1234-PS0-PowerUnit0"),
        conn({"1234-Plug3", "1234-Plug1"}, std::nullopt, "1234-SC0-DCOut1", "1234-PS0-PowerUnit1")};
    // The controller board has one plug per output, 8 and 9, on the same switch outputs and power
    // units.
    const auto controllerAio = std::vector<StaticConnectionData>{
        conn({"1234-Plug8"}, std::nullopt, "1234-SC0-DCOut0", "1234-PS0-PowerUnit0"),
        conn({"1234-Plug9"}, std::nullopt, "1234-SC0-DCOut1", "1234-PS0-PowerUnit1")};

    std::vector<TableCase> cases;
    // Per-output keys are not read in the all-in-one layout.
    cases.push_back({"all-in-one base board",
                     with(aio, {{"ControlHub/Connection/Output0/ConsumerPlug", "Plug7"},
                                {"ControlHub/Connection/Output0/ConsumerSerial", "text"}}),
                     MainBoardType::BASE, false, baseAio, aioAc, 0});
    cases.push_back({"all-in-one controller board", aio, MainBoardType::CONTROLLER, false,
                     controllerAio, aioAc, 0});
    cases.push_back({"all-in-one other board takes the controller plugs", aio,
                     MainBoardType::DISPLAY, false, controllerAio, aioAc, 0});
    cases.push_back({"layout absent is all-in-one",
                     with(aio, {{"ControlHub/SystemLayout", nullptr}}), MainBoardType::BASE, false,
                     baseAio, aioAc, 0});
    // The board given is BASE, yet the controller plugs are expected, because the flag makes
    // Horbel treat the board as CONTROLLER.
    cases.push_back({"all-in-one base board under DOCKER", aio, MainBoardType::BASE, true,
                     controllerAio, aioAc, 0});
    {
        // Derived from the 1234 table by swapping the first four characters: "1234-Plug8" becomes
        // "12345-Plug8". Serials are padded to four digits but not cut to them.
        auto big = controllerAio;
        for (auto& c : big) {
            for (auto& id : c.consumerIds) id.replace(0, 4, "12345");
            c.matrixId.replace(0, 4, "12345");
            c.powerUnitId.replace(0, 4, "12345");
        }
        cases.push_back({"serial of five digits is written whole",
                         with(aio, {{"Device/Serial", 12345}}),
                         MainBoardType::CONTROLLER,
                         false,
                         big,
                         {"12345-Plug2", "12345-Plug5"},
                         0});
    }
    cases.push_back({"distributed base board",
                     distributed,
                     MainBoardType::BASE,
                     false,
                     bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_BASE_BOARD),
                     {},
                     0});
    // The fallback is the reverse of the all-in-one layout: there a DISPLAY board gets the
    // controller plugs, here it gets the base-board table.
    cases.push_back({"distributed other board takes the base-board table",
                     distributed,
                     MainBoardType::DISPLAY,
                     false,
                     bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_BASE_BOARD),
                     {},
                     0});
    cases.push_back({"distributed controller board",
                     distributed,
                     MainBoardType::CONTROLLER,
                     false,
                     bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD),
                     {},
                     0});
    cases.push_back({"distributed base board under DOCKER",
                     distributed,
                     MainBoardType::BASE,
                     true,
                     bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD),
                     {},
                     0});
    // The device type decides before the board does: the board is BASE, but the table is the one
    // for the Tw1 cabinet.
    cases.push_back(
        {"distributed Tw1 cabinet on any board",
         with(distributed, {{"Device/Type", std::string(tarn::DeviceType::TW1_CABINET)}}),
         MainBoardType::BASE,
         false,
         bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_TW1_CONTROLLER_BOARD),
         {},
         0});
    {
        // Output 0 joins serial 42 with its words: the plug becomes "0042-Plug1" and the inlet
        // "0042-SC0-DCOut1". Rows 3 to 5 stay as bare() made them.
        auto expected = bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD);
        expected[0] =
            conn({"0042-Plug1"}, "0042-SC0-DCOut1", "0007-SC0-DCOut0", "0007-PS0-PowerUnit0");
        // The serial is the text "42" here and is accepted like the number. The first plug is
        // "None" and is left out, so the second plug is the only consumer.
        expected[1] = conn({"0042-Plug2"}, std::nullopt, "0007-SC0-DCOut1", "0007-PS0-PowerUnit1");
        // With both plugs set, the row lists them in the order first plug, second plug.
        expected[2] = conn({"0043-Plug1", "0043-Plug2"}, "0043-SC0-DCOut3", "0007-SC0-DCOut2",
                           "0007-PS0-PowerUnit2");
        // Output 3 has the inlet "None" and no consumer serial. "None" counts as not configured,
        // so the absent serial is no error and the row stays bare.
        cases.push_back(
            {"distributed consumers from the configuration",
             with(distributed, {{"ControlHub/Connection/Output0/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output0/ConsumerPlug", "Plug1"},
                                {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut1"},
                                {"ControlHub/Connection/Output1/ConsumerSerial", "42"},
                                {"ControlHub/Connection/Output1/ConsumerPlug", "None"},
                                {"ControlHub/Connection/Output1/SecondConsumerPlug", "Plug2"},
                                {"ControlHub/Connection/Output2/ConsumerSerial", 43},
                                {"ControlHub/Connection/Output2/ConsumerPlug", "Plug1"},
                                {"ControlHub/Connection/Output2/SecondConsumerPlug", "Plug2"},
                                {"ControlHub/Connection/Output2/ConsumerInlet", "DCOut3"},
                                {"ControlHub/Connection/Output3/ConsumerInlet", "None"}}),
             MainBoardType::CONTROLLER,
             false,
             expected,
             {},
             0});
    }
    {
        // Output 1 repeats a plug; outputs 2 and 3 share serial and inlet: 3 loses.
        auto expected = bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD);
        // An inlet without a plug is a valid consumer side: the row has an empty plug list but
        // still names the inlet.
        expected[2] = conn({}, "0042-SC0-DCOut1", "0007-SC0-DCOut2", "0007-PS0-PowerUnit2");
        // Erased from the back, because removing element 1 first would shift output 3 to index 2.
        // Outputs 0, 2, 4 and 5 remain.
        expected.erase(expected.begin() + 3);
        expected.erase(expected.begin() + 1);
        // Output 1 names "0042-Plug1" twice within itself, and output 3 repeats "0042-SC0-DCOut1"
        // from output 2. That makes two rejected outputs and two error lines.
        cases.push_back(
            {"duplicate services reject the later output",
             with(distributed, {{"ControlHub/Connection/Output1/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output1/ConsumerPlug", "Plug1"},
                                {"ControlHub/Connection/Output1/SecondConsumerPlug", "Plug1"},
                                {"ControlHub/Connection/Output2/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output2/ConsumerInlet", "DCOut1"},
                                {"ControlHub/Connection/Output3/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output3/ConsumerInlet", "DCOut1"}}),
             MainBoardType::CONTROLLER,
             false,
             expected,
             {},
             2});
    }
    {
        // A rejected output blocks nothing: output 2 takes the inlet output 1 named.
        auto expected = bare("0007", Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD);
        // Output 2 keeps its inlet "0042-SC0-DCOut1" even though output 1 named the same service
        // earlier, since output 1 was dropped as a whole.
        expected[2] =
            conn({"0042-Plug3"}, "0042-SC0-DCOut1", "0007-SC0-DCOut2", "0007-PS0-PowerUnit2");
        expected.erase(expected.begin() + 1);
        // The clash sits inside output 1: its second plug "SC0-DCOut1" and its inlet "DCOut1" both
        // become "0042-SC0-DCOut1". Its first plug becomes "0042-DCOut1" and clashes with nothing.
        // Ids collected before the clash was found must not stay reserved, or output 2 would be
        // rejected too and the log would hold two errors.
        cases.push_back(
            {"rejected output keeps nothing",
             with(distributed, {{"ControlHub/Connection/Output1/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output1/ConsumerPlug", "DCOut1"},
                                {"ControlHub/Connection/Output1/SecondConsumerPlug", "SC0-DCOut1"},
                                {"ControlHub/Connection/Output1/ConsumerInlet", "DCOut1"},
                                {"ControlHub/Connection/Output2/ConsumerSerial", 42},
                                {"ControlHub/Connection/Output2/ConsumerPlug", "Plug3"},
                                {"ControlHub/Connection/Output2/ConsumerInlet", "DCOut1"}}),
             MainBoardType::CONTROLLER,
             false,
             expected,
             {},
             1});
    }
    return cases;
}

// Every case gets a harness of its own, so neither log lines nor changes to initInfo leak from one
// case into the next.
TEST(TarnHorbelInterconnection, Tables) {
    for (const auto& c : tableCases()) {
        SCOPED_TRACE(c.name);
        HorbelHarness harness(c.config, c.board);
        // The override is in place before build(), because the board is decided during
        // construction. It is set for false as well, so the result does not depend on the flag's
        // value outside the test. Declared after the harness, it ends first in each round.
        std::optional<framework::FeatureFlags::ScopedOverride> docker;
        docker.emplace("DOCKER", c.docker);
        auto& horbel = harness.build();
        const auto& graph = horbel.interconnection();
        EXPECT_THAT(graph.staticConnectionList(), ElementsAreArray(c.expected));
        EXPECT_THAT(acConsumersOf(graph), ElementsAreArray(c.acConsumers));
        // The lines are counted, not just searched for, so a case without duplicates also proves
        // that no error was logged.
        EXPECT_EQ(harness.log
                      .containing("[ERROR];              Horbel;Obtained duplicate services "
                                  "when initializing. Check configuration in "
                                  "'ControlHub/Connection'")
                      .size(),
                  c.errorLines);
        // Under DOCKER the harness's own initInfo is rewritten to CONTROLLER, so code that reads
        // it later sees the same board as the wiring. Otherwise it stays as given, even for a
        // board that borrowed another board's table.
        if (c.docker)
            EXPECT_EQ(harness.initInfo.mainBoardType, MainBoardType::CONTROLLER);
        else
            EXPECT_EQ(harness.initInfo.mainBoardType, c.board);
    }
}

TEST(TarnHorbelInterconnection, RejectedOutputLeavesItsServicesOutOfTheGraph) {
    // Outputs 0 and 1 both name the inlet "0042-SC0-DCOut1". The lower output keeps it and output
    // 1 is rejected.
    HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                           {"Device/Type", "wenlow&charge"},
                           {"Device/Serial", 7},
                           {"ControlHub/Connection/Output0/ConsumerSerial", 42},
                           {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut1"},
                           {"ControlHub/Connection/Output1/ConsumerSerial", 42},
                           {"ControlHub/Connection/Output1/ConsumerInlet", "DCOut1"}},
                          MainBoardType::CONTROLLER);
    auto& graph = harness.build().interconnection();
    EXPECT_TRUE(graph.hasService("0007-SC0-DCOut0"));
    // The rejected row is missing completely: its switch output and its power unit are not in the
    // graph either, while output 2 behind it is.
    EXPECT_FALSE(graph.hasService("0007-SC0-DCOut1"));
    EXPECT_FALSE(graph.hasService("0007-PS0-PowerUnit1"));
    EXPECT_TRUE(graph.hasService("0007-SC0-DCOut2"));
    EXPECT_FALSE(graph.isDistributedSetup());  // a device type outside the distributed ones
}

// A serial that is needed but unusable stops the construction with an exception, unlike a
// duplicate service, which costs one output and a log line.
TEST(TarnHorbelInterconnection, SerialThatIsNoIntegerFailsTheConstruction) {
    const Json distributed = {{"ControlHub/SystemLayout", "Distributed"},
                              {"Device/Type", "dellmar&charge"},
                              {"Device/Serial", 7}};
    // Covers null, text without digits, a fraction and a negative number. Digits in a text are
    // fine, as the "42" in the table cases shows.
    for (const Json& consumerSerial : {Json(nullptr), Json("abc"), Json(4.5), Json(-3)}) {
        Json config = distributed;
        // The plug is what makes output 2 need a consumer serial; without it the bad value would
        // not matter.
        config["ControlHub/Connection/Output2/ConsumerPlug"] = "Plug1";
        config["ControlHub/Connection/Output2/ConsumerSerial"] = consumerSerial;
        HorbelHarness harness(config, MainBoardType::CONTROLLER);
        EXPECT_THROW(harness.build(), std::invalid_argument) << consumerSerial.dump();
        EXPECT_THAT(harness.log.containing("[ERROR]"), IsEmpty());
        // The constructor fails before it registers its protocol, so the server is not left with a
        // handler of a half-built object.
        EXPECT_TRUE(harness.server.hasProtocolFor("BootNotification") == false);
    }
    // Here the device's own serial is absent, which the all-in-one layout needs for every id it
    // builds.
    HorbelHarness noSerial(Json{{"ControlHub/SystemLayout", "AllInOne"}});
    EXPECT_THROW(noSerial.build(), std::invalid_argument);
    // An output without plug and inlet needs no consumer serial.
    HorbelHarness fine(distributed, MainBoardType::CONTROLLER);
    EXPECT_NO_THROW(fine.build());
    // Counterpart of the check in the loop: after a successful construction the protocol is
    // registered.
    EXPECT_TRUE(fine.server.hasProtocolFor("BootNotification"));
}

}  // namespace
