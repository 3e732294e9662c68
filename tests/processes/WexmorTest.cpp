// The power cabinet root's assembly on a virtual loop with its simulated cabinet hardware: what
// it builds per configuration, the DC merge relays, the RCD reset, the start-up log, remote
// logging and the shutdown.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "processes/OstrivelBench.hpp"
#include "framework/process/ZarvelDefinitions.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/hub/PowerLimiter.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PelkDCRelays.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "hal/can/SimCanBus.hpp"
#include "net/RestService.hpp"
#include "processes/ControlHub.hpp"
#include "processes/InternetConnection.hpp"
#include "processes/ModemController.hpp"
#include "processes/PowerSource.hpp"
#include "processes/Wexmor.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"
#include "sim/powermodules/SimPelkDCRelayBoard.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "sim/switchmatrix/SimSwitchMatrix.hpp"
#include "tarn/data/PowerProfileSwitchRequest.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"
#include "utils/syslog/SyslogHeartbeatMsg.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace {

using namespace processes;
using namespace processes::test;
using ::testing::ElementsAre;

// Both ids are keys of the merge boards in pelkIOPU() and arguments of simulatedMergeBoard(). The
// pair PowerUnit0 and PowerUnit1 closes on the CCS1 board, PowerUnit0 and PowerUnit2 on the
// CHADEMO1 board; the third pair has the relay board instead and needs no id here.
constexpr int CCS1 = PelkPlugCanIds::PLUG_CAN_ID_CCS1;
constexpr int CHADEMO1 = PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1;

// A cabinet of three units: PowerUnit0 and PowerUnit1 on board 1, PowerUnit2 (high-voltage
// option) on board 2.
Json cabinetConfig(Json extra = Json::object()) {
    // Serial and hub address come back in the switch matrix tests: the clients are named
    // "1234-SC0" and must connect to 127.0.0.1. The hub, REST, remote logging and the modem are
    // not set here, so a test that needs one passes its key in extra.
    Json values = {{"Device/Serial", "1234"},
                   {"Device/Type", "tavish6&charge"},
                   {"ControlHub/SystemLayout", "Distributed"},
                   {"System/ControlHubAddress", "127.0.0.1"},
                   {"PowerStage/ConfiguredPowerUnits", {"PowerUnit0", "PowerUnit1", "PowerUnit2"}},
                   {"PowerStage/PowerUnit0/ControllerCanId", 1},
                   {"PowerStage/PowerUnit0/ModuleAddresses", {1}},
                   {"PowerStage/PowerUnit1/ControllerCanId", 1},
                   {"PowerStage/PowerUnit1/ModuleAddresses", {2}},
                   {"PowerStage/PowerUnit2/ControllerCanId", 2},
                   {"PowerStage/PowerUnit2/ModuleAddresses", {3}},
                   {"PowerStage/PowerUnit2/HighVoltageOption", true}};
    // A key in extra replaces the whole value, arrays included. A test that configures PowerUnit2
    // to PowerUnit4 gets just that list, while the settings of PowerUnit0 and PowerUnit1 stay in
    // the configuration without being listed.
    for (auto it = extra.begin(); it != extra.end(); ++it) values[it.key()] = *it;
    return values;
}

// The system log becomes the data log once a root set its header; a data logger's lines reach
// only its own handlers, so the capture joins it then.
std::unique_ptr<Wexmor> buildCabinet(OstrivelBench& bench) {
    auto systemLog = framework::getLogger(Wexmor::POWER_SINK_SYSTEM_LOGGER_NAME);
    // Loggers are looked up by name and outlive a root, so from the second cabinet of a test run
    // on the header may already be set. The handler has to join before the root is built, or the
    // lines of the build would not reach the capture.
    if (systemLog->isDataLogger()) systemLog->addHandler(bench.capture);
    // The root gets the bench's loop and a pointer to its watchdog, so the bench must outlive it.
    // The tests declare the bench first, which also destroys the root first when an ASSERT leaves
    // a test early.
    auto root = std::make_unique<Wexmor>(bench.loop, &bench.watchdog, bench.initInfo, bench.office,
                                         WexmorOptions{.configPath = bench.configPath(),
                                                       .simulatedHardware = true,
                                                       .hubPort = 0,
                                                       .powerFlowPort = 0,
                                                       .hubClientFactory = bench.options().hubClientFactory});
    // Building takes two steps, the constructor and construct(). Both run in this helper, so a
    // test must change bench.initInfo, for instance the found chips or the main board type, before
    // it calls buildCabinet().
    root->construct();
    return root;
}

// The capture is taken off the shared logger so that it does not stay there for the next bench.
// The root goes next, while the loop still exists, and runReady() then lets the loop finish what
// the destruction left ready to run.
void teardown(OstrivelBench& bench, std::unique_ptr<Wexmor>& root) {
    framework::getLogger(Wexmor::POWER_SINK_SYSTEM_LOGGER_NAME)->removeHandler(bench.capture);
    root.reset();
    bench.loop.runReady();
}

bool hasTask(const Wexmor& root, std::string_view name) {
    // The const_cast is there because the tests ask through a const reference while taskManager()
    // is called on a non-const root; the call reads names and changes nothing in the test's view.
    // The name has to match in full, not as a part.
    const auto names = const_cast<Wexmor&>(root).taskManager()->activeTaskNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Wexmor, BuildsWhatTheConfigurationAndTheFeatureFlagsAsk) {
    struct Case {
        const char* name;
        Json values;
        // The cases fill these members by position: migrated, docker, secureBoot, ioBoards, hub,
        // stack, rest. "not fully migrated" with false, false, true, false, false, true, false
        // thus expects secure boot and the power stack, but no merge boards, hub or REST server. A
        // case that stops after its values gets the defaults, a migrated cabinet with REST.
        bool migrated = true;
        bool docker = false;
        // Expectations.
        bool secureBoot = false;
        // Stands for the relay driver and the two merge boards together. They are absent after a
        // failed migration and under DOCKER, but present without configured power units, since
        // they do not belong to a unit.
        bool ioBoards = true;
        bool hub = false;
        // The power stack needs configured units: the last case has an empty list and gets none.
        // Secure boot does not stop it.
        bool stack = true;
        bool rest = true;
    } cases[] = {
        {"cabinet with REST", cabinetConfig({{"System/REST/Enable", true}})},
        {"not fully migrated", cabinetConfig({{"System/REST/Enable", true}}), false, false, true, false, false, true, false},
        {"DOCKER", cabinetConfig({{"System/REST/Enable", true}}), true, true, false, false, false, false, true},
        {"control hub on", cabinetConfig({{"ControlHub/Enable", true}}), true, false, false, true, true, true, false},
        {"no power units", {{"PowerStage/ConfiguredPowerUnits", Json::array()}, {"System/REST/Enable", true}},
         true, false, false, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the bench and the root, so the flag is set before they are built and
        // lifted after they are gone, at the end of each round. The optional stays empty in the
        // other cases, which leaves the flag untouched for them.
        std::optional<framework::FeatureFlags::ScopedOverride> docker;
        if (c.docker) docker.emplace("DOCKER", true);
        OstrivelBench bench(c.values, c.migrated);
        ::testing::internal::CaptureStdout();
        auto root = buildCabinet(bench);
        // The capture ends before the first expectation, otherwise the text of a failing one would
        // go into the captured output instead of the test report.
        const std::string out = ::testing::internal::GetCapturedStdout();
        const char* migration = "CONFIGURATION MIGRATION FAILED! Check Migration.log for further information";
        EXPECT_EQ(root->secureBoot(), c.secureBoot);
        EXPECT_EQ(bench.capture->countOn("Wexmor", migration), c.migrated ? 0 : 1);
        // The line breaks on both sides demand the bare message on a line of its own. A log line
        // with a time or a logger name in front of the same text does not count.
        EXPECT_EQ(out.find(std::string("\n") + migration + "\n") != std::string::npos, !c.migrated);
        EXPECT_EQ(root->pelkRelays() != nullptr, c.ioBoards);
        EXPECT_EQ(root->pelkIOPU().contains(CCS1), c.ioBoards);
        EXPECT_EQ(root->pelkIOPU().contains(CHADEMO1), c.ioBoards);
        // Under DOCKER there is no CAN bus even though simulated hardware is asked for, and the
        // watchdog reset task checked next is absent as well.
        EXPECT_EQ(root->can() == nullptr, c.docker);
        EXPECT_EQ(hasTask(*root, "PowerSink-HWWDReset"), !c.docker);
        EXPECT_EQ(root->dravon() != nullptr, c.hub);
        EXPECT_EQ(root->velkar() != nullptr, c.stack);
        // REST is enabled in the configuration of the not migrated case too, so it is secure boot
        // that keeps the server away there. In the control hub case it is absent because its key
        // is not set.
        EXPECT_EQ(root->restServer() != nullptr, c.rest);
        EXPECT_EQ(bench.capture->countOn("Wexmor", "secure boot active: skip initialization of REST server."),
                  c.secureBoot ? 1 : 0);
        // Always: the static merge warning, climate control, web interface with the root as system.
        EXPECT_EQ(bench.capture->countOn("WexmorEvents", "Cannot merge power units: []"), 1);
        EXPECT_NE(root->climateControl(), nullptr);
        ASSERT_NE(root->webInterface(), nullptr);
        EXPECT_TRUE(hasTask(*root, "Mail-Processing-" + std::string(framework::WexmorProcesses::CONTROL)));
        // This is the state that buildCabinet() checks for: a later root in the same run finds a
        // logger that is a data logger already.
        EXPECT_TRUE(framework::getLogger("Wexmor")->isDataLogger());
        // No unit is listed right after the build, even where three are configured, and asking for
        // the connection of one gives an empty string, not an exception.
        EXPECT_TRUE(root->powerUnits().empty());
        EXPECT_EQ(root->getClientConnection("PowerUnit1"), "");
        teardown(bench, root);
    }
}

// The hub grants a consumer its request until a grid limit arrives: no energy manager is no limit.
TEST(Wexmor, TheHubGrantsAConsumerItsRequestUntilAGridLimitArrives) {
    OstrivelBench bench(cabinetConfig({{"ControlHub/Enable", true}}));
    auto root = buildCabinet(bench);
    ASSERT_NE(root->dravon(), nullptr);
    // The limiter is reached through the hub object itself, so request and limit are set directly
    // and the loop need not run between the steps.
    domain::PowerLimiter& limiter = root->dravon()->powerLimiter();
    limiter.updateConsumerRequest("90000001-Plug0", {0.0, 50000.0});
    EXPECT_EQ(limiter.getGridPowerPerConsumer().at("90000001-Plug0"), (domain::Range{0.0, 50000.0}));
    // The new total is applied to the request already stored, without a second request. With a
    // single consumer the upper end becomes the smaller of 50000 and 20000, so 20000; the lower
    // end stays 0.
    limiter.setTotalGridPower(20000.0);
    EXPECT_EQ(limiter.getGridPowerPerConsumer().at("90000001-Plug0"), (domain::Range{0.0, 20000.0}));
    teardown(bench, root);
}

// The extension temperature control exists only when enabled and its two chips were found, and
// is kept without reading (no I2C controller here); a development environment gets a profiler.
TEST(Wexmor, TheExtensionTemperatureControlNeedsItsSwitchAndItsChips) {
    const std::vector<init::I2cDevice> chips{{.address = "0x48", .type = "ADS1115", .isWorking = true},
                                             {.address = "0x20", .type = "PCA9634", .isWorking = true}};
    struct Case {
        const char* name;
        bool enabled;
        std::vector<init::I2cDevice> found;
        bool control;
    } cases[] = {
        {"disabled", false, chips, false},
        {"enabled, a chip missing", true, {chips[0]}, false},
        {"enabled, both chips", true, chips, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sensor is configured in each case, so the cases differ only in the switch and in the
        // chips found.
        OstrivelBench bench(cabinetConfig(
            {{"System/ExtensionTemp/Enable", c.enabled}, {"System/ExtensionTemp/Sensor1/Signal", "PowerUnit"}}));
        bench.initInfo.foundI2cDevices = c.found;
        auto root = buildCabinet(bench);
        EXPECT_EQ(root->extensionIOs(), c.control);
        EXPECT_EQ(root->extensionTempControl() != nullptr, c.control);
        // The pointer is tested again because a failed EXPECT above does not end the round;
        // without this a missing control would crash the test instead of being reported.
        if (c.control && root->extensionTempControl()) {
            // Two read intervals give the control time for reads that cannot succeed. The one
            // configured sensor must still be listed, while temperatures() stays empty and does
            // not hold a made-up value.
            bench.loop.advance(2 * utils::ExtensionTempControl::READ_INTERVAL_S);
            EXPECT_EQ(root->extensionTempControl()->sensors().size(), 1u);
            EXPECT_TRUE(root->extensionTempControl()->temperatures().empty());
        }
        EXPECT_TRUE(root->hasProfiler());
        teardown(bench, root);
    }
}

TEST(Wexmor, SecureBootLeavesTheIoBoardsToThePowerStackInTheSharedMapWhereTheRcdResetReachesThem) {
    // The second argument marks the configuration as not fully migrated, which is what puts the
    // root into secure boot.
    OstrivelBench bench(cabinetConfig(), false);
    auto root = buildCabinet(bench);
    ASSERT_NE(root->velkar(), nullptr);
    // The stack opened the unit boards in the root's own map; the merge boards are not there.
    EXPECT_THAT((std::vector<int>{root->pelkIOPU().begin()->first, std::next(root->pelkIOPU().begin())->first}),
                ElementsAre(1, 2));
    EXPECT_EQ(root->pelkIOPU().size(), 2u);
    // An RCD reset reaches the boards the stack opened.
    std::set<std::uint32_t> pulsed;
    // The monitor holds pulsed by reference, so the root with its bus must go before pulsed does;
    // teardown() at the end sees to that. The set counts a board once, however many reset frames
    // it gets.
    root->simulatedCanBus()->addMonitor([&](const hal::CANFrameData& frame, double) {
        // A board's output frame has the id OUTPUT_BASE_ID plus the board's CAN id, with board ids
        // below 64, and carries two bytes. The reset bit is numbered over both bytes and lies in
        // the second, hence minus 8: bit 8 of the word would be bit 0 of data[1].
        if (frame.canId >= domain::PelkCanIO::OUTPUT_BASE_ID && frame.canId < domain::PelkCanIO::OUTPUT_BASE_ID + 64 &&
            frame.data.size() == 2 && ((frame.data[1] >> (domain::CABINET_RCD_RESET_BIT - 8)) & 1u))
            pulsed.insert(frame.canId - domain::PelkCanIO::OUTPUT_BASE_ID);
    });
    bench.device.send(domain::ResetRCDMsg{});
    // The message is only sent above; advancing the virtual time lets the root handle it and the
    // frames pass the bus.
    bench.loop.advance(0.05);
    EXPECT_EQ(pulsed, (std::set<std::uint32_t>{1, 2}));
    // With no merge driver every pair is refused; opening them all still tries all three.
    root->_openDCMergedRelays();
    EXPECT_EQ(bench.capture->countOn("WexmorEvents", "Received invalid merge relays command"), 3);
    teardown(bench, root);
}

TEST(Wexmor, IoBoardsGetTheSignalMapOfTheirFirstUnit) {
    // PowerUnit3 (high voltage) shares board 2 with PowerUnit2 (plain); PowerUnit4 (high voltage)
    // sits on the CCS1 merge board.
    OstrivelBench bench(cabinetConfig(
        {{"PowerStage/ConfiguredPowerUnits", {"PowerUnit2", "PowerUnit3", "PowerUnit4"}},
         {"PowerStage/PowerUnit2/HighVoltageOption", false},
         {"PowerStage/PowerUnit3/ControllerCanId", 2}, {"PowerStage/PowerUnit3/ModuleAddresses", {4}},
         {"PowerStage/PowerUnit3/HighVoltageOption", true},
         {"PowerStage/PowerUnit4/ControllerCanId", CCS1}, {"PowerStage/PowerUnit4/ModuleAddresses", {5}},
         {"PowerStage/PowerUnit4/HighVoltageOption", true}}));
    auto root = buildCabinet(bench);
    // Collects the names of the output signals on the bit of output 1. Whether "AUX_OUTPUT" is
    // among them tells which signal map the board was opened with.
    const auto outputs = [&](int canId) {
        std::vector<std::string> names;
        for (const auto& s : root->pelkIOPU().at(canId)->signals())
            if (s.bit == domain::CABINET_OUTPUT_1_BIT && s.direction == domain::PelkCanIOSignal::Direction::Output)
                names.push_back(s.name);
        return names;
    };
    // Three units, but the boards are 2, CCS1 and CHADEMO1: PowerUnit2 and PowerUnit3 share one,
    // and PowerUnit4 uses the merge board itself and adds no fourth entry.
    EXPECT_EQ(root->pelkIOPU().size(), 3u);
    // PowerUnit2 comes first in the configured list and has no high-voltage option, so board 2 has
    // no output on that bit; PowerUnit3 with the option comes later and does not change the map.
    EXPECT_THAT(outputs(2), ::testing::IsEmpty());
    EXPECT_THAT(outputs(CCS1), ElementsAre("AUX_OUTPUT"));
    EXPECT_THAT(outputs(CHADEMO1), ElementsAre("AUX_OUTPUT"));
    teardown(bench, root);
}

TEST(Wexmor, SwitchesExactlyTheThreeMergePairsOnTheirDrivers) {
    struct Case {
        const char* name;
        std::vector<std::string> units;
        // Which driver closes: "ccs1", "relay", "chademo1" or "" (refused).
        std::string driver;
    } cases[] = {
        {"PowerUnit0 with PowerUnit1", {"PowerUnit0", "PowerUnit1"}, "ccs1"},
        {"PowerUnit1 with PowerUnit2", {"PowerUnit1", "PowerUnit2"}, "relay"},
        {"PowerUnit0 with PowerUnit2", {"PowerUnit0", "PowerUnit2"}, "chademo1"},
        {"reversed pair", {"PowerUnit1", "PowerUnit0"}, ""},
        {"one unit", {"PowerUnit0"}, ""},
        {"three units", {"PowerUnit0", "PowerUnit1", "PowerUnit2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cabinet for each case, so a relay closed by one case cannot be mistaken for the
        // result of the next.
        OstrivelBench bench(cabinetConfig());
        auto root = buildCabinet(bench);
        // The return value tells whether the pair was accepted. The units must be named in the
        // order of the pair: PowerUnit0, PowerUnit1 is taken, PowerUnit1, PowerUnit0 is refused.
        EXPECT_EQ(root->_switchMergeRelays(c.units, true), !c.driver.empty());
        // Time for the command to cross the simulated bus. The checks below read what the boards
        // themselves hold, not what the root believes it has sent.
        bench.loop.advance(0.3);
        const auto boardOut = [&](int canId) {
            return (root->simulatedMergeBoard(canId)->outputs() >> domain::CABINET_OUTPUT_1_BIT) & 1u;
        };
        // The three checks belong together: for an accepted pair one driver is closed and the
        // other two are open, for a refused one all three stay open.
        EXPECT_EQ(boardOut(CCS1), c.driver == "ccs1");
        EXPECT_EQ(boardOut(CHADEMO1), c.driver == "chademo1");
        EXPECT_EQ(root->simulatedRelayBoard()->relayClosed(domain::RelayIds::AUX_RELAY), c.driver == "relay");
        EXPECT_EQ(bench.capture->countOn("WexmorEvents", "Received invalid merge relays command"), c.driver.empty() ? 1 : 0);
        teardown(bench, root);
    }
}

TEST(Wexmor, AnRcdResetReachesEveryBoardOfTheMap) {
    OstrivelBench bench(cabinetConfig());
    auto root = buildCabinet(bench);
    std::set<std::uint32_t> pulsed;
    // Decodes the output frames in the same way as the monitor of the secure boot test above.
    root->simulatedCanBus()->addMonitor([&](const hal::CANFrameData& frame, double) {
        if (frame.canId >= domain::PelkCanIO::OUTPUT_BASE_ID && frame.canId < domain::PelkCanIO::OUTPUT_BASE_ID + 64 &&
            frame.data.size() == 2 && ((frame.data[1] >> (domain::CABINET_RCD_RESET_BIT - 8)) & 1u))
            pulsed.insert(frame.canId - domain::PelkCanIO::OUTPUT_BASE_ID);
    });
    bench.device.send(domain::ResetRCDMsg{});
    bench.loop.advance(0.05);
    // Without secure boot the map also holds the two merge boards, so four boards are reset here
    // instead of two. The DC relay board is not part of the map and is not expected.
    EXPECT_EQ(pulsed, (std::set<std::uint32_t>{1, 2, CCS1, CHADEMO1}));
    teardown(bench, root);
}

// The switch-matrix controller announces the outputs of the hub's table for the main board: a
// controller board's six on one matrix, a base board's three on each of its two.
TEST(Wexmor, TheSwitchMatricesAnnounceTheMainBoardsOutputsOfTheHubsTable) {
    struct Case {
        init::MainBoardType board;
        // Client id of each matrix, with the outputs it has to announce. Output numbers run on
        // over the matrices of a cabinet: on a base board SC1 starts with DCOut3, not with DCOut0.
        std::map<std::string, std::vector<std::string>> outputs;
    } cases[] = {
        {init::MainBoardType::CONTROLLER,
         {{"1234-SC0",
           {"1234-SC0-DCOut0", "1234-SC0-DCOut1", "1234-SC0-DCOut2", "1234-SC0-DCOut3", "1234-SC0-DCOut4",
            "1234-SC0-DCOut5"}}}},
        {init::MainBoardType::BASE,
         {{"1234-SC0", {"1234-SC0-DCOut0", "1234-SC0-DCOut1", "1234-SC0-DCOut2"}},
          {"1234-SC1", {"1234-SC1-DCOut3", "1234-SC1-DCOut4", "1234-SC1-DCOut5"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(init::toString(c.board)));
        OstrivelBench bench(cabinetConfig());
        // Has to be set before the build, because the root receives initInfo there.
        bench.initInfo.mainBoardType = c.board;
        auto root = buildCabinet(bench);
        bench.loop.advance(0.1);
        for (const auto& [clientId, expected] : c.outputs) {
            SCOPED_TRACE(clientId);
            auto* client = bench.client(clientId);
            ASSERT_NE(client, nullptr);
            // One boot message for each matrix. The ASSERT also protects boots[0] below, which
            // must not be read from an empty list.
            ASSERT_EQ(client->boots.size(), 1u);
            EXPECT_EQ(client->options.serverIp, "127.0.0.1");
            std::vector<std::string> outputs;
            for (const auto& [id, capability] : client->boots[0].payload.at("capabilityData").items()) {
                outputs.push_back(id);
                EXPECT_EQ(capability.at("serviceStatus"), "BOOT") << id;
            }
            EXPECT_EQ(outputs, expected);
        }
        // The second matrix object exists for the base board, whose case lists two clients, and
        // mirelt() gives null for it on a controller board.
        EXPECT_EQ(root->mirelt("SC1") != nullptr, c.outputs.size() == 2);
        teardown(bench, root);
    }
}

// A serial that is not all digits no longer ends the build: the matrices announce themselves
// under the serial's text and the stack is built after them.
TEST(Wexmor, ASerialThatIsNotAllDigitsStillBuildsTheCabinet) {
    OstrivelBench bench(cabinetConfig({{"Device/Serial", "12345 A"}}));
    auto root = buildCabinet(bench);
    bench.loop.advance(0.1);
    EXPECT_NE(bench.client("12345 A-SC0"), nullptr);
    EXPECT_NE(root->mirelt("SC0"), nullptr);
    // At least one line, since the test does not fix how often the serial is reported.
    EXPECT_GE(bench.capture->count("Device/Serial '12345 A' is not all digits"), 1);
    teardown(bench, root);
}

// In dev mode a route that goes on at the dispenser's inlet joins its unit's line to the line
// towards the dispenser; its end leaves it.
TEST(Wexmor, TheSwitchMatrixJoinsAUnitToTheLineTowardsTheDispenser) {
    OstrivelBench bench(cabinetConfig());
    auto root = buildCabinet(bench);
    bench.loop.advance(0.1);
    auto* client = bench.client("1234-SC0");
    ASSERT_NE(client, nullptr);

    // Sends one profile action to the matrix as if it came from the hub, and runs the loop until
    // it is handled. CREATE and TERMINATE use the same route, so the second undoes the first.
    const auto request = [&](tarn::PowerProfileAction action) {
        tarn::PowerProfileSwitchRequest switching{.profileId = "p1", .profileAction = action};
        // The route is a chain from output to output: the cabinet's DCOut1 leads to the
        // dispenser's DCOut1, and the entry without a value ends it there.
        switching.assignedDCOuts.insert_or_assign("1234-SC0-DCOut1", "90000001-SC0-DCOut1");
        switching.assignedDCOuts.insert_or_assign("90000001-SC0-DCOut1", std::nullopt);
        // The lambda captures nothing and takes matrix and payload as parameters, which are kept
        // in the coroutine's frame. Captures would live in the lambda object, which is gone when
        // request returns.
        auto handling = [](sim::SimSwitchMatrix* matrix, Json payload) -> boost::asio::awaitable<void> {
            auto op = matrix->onMessage("PowerProfileSwitchRequest", std::move(payload), false);
            co_await std::move(op);
        };
        // The task is held in a variable while the loop advances, so the handling has 0.1 s of
        // virtual time to finish before request returns.
        auto task = framework::Task::create(bench.loop, handling(root->mirelt(), framework::toFieldMap(switching)));
        bench.loop.advance(0.1);
    };
    request(tarn::PowerProfileAction::CREATE);
    sim::SimDcLine* towards = root->simulatedCableLine("1234-SC0-DCOut1");
    ASSERT_NE(towards, nullptr);
    // DCOut1 belongs to PowerUnit1, so that line is joined to the cable line of the same output,
    // while PowerUnit0 must stay on its own.
    EXPECT_EQ(root->simulatedCabinet()->outputLine("PowerUnit1")->joinedTo(), towards);
    EXPECT_EQ(root->simulatedCabinet()->outputLine("PowerUnit0")->joinedTo(), nullptr);
    ASSERT_FALSE(client->sent.empty());
    EXPECT_EQ(client->sent.back().messageType, "PowerProfileSwitchResponse");
    request(tarn::PowerProfileAction::TERMINATE);
    EXPECT_EQ(root->simulatedCabinet()->outputLine("PowerUnit1")->joinedTo(), nullptr);
    teardown(bench, root);
}

TEST(Wexmor, ShutdownOpensEveryMergeRelayBeforeItsWaitAndRunsAfterTheConfigurationWrite) {
    OstrivelBench bench(cabinetConfig());
    auto root = buildCabinet(bench);
    for (const auto& pair : Wexmor::mergePairs()) ASSERT_TRUE(root->_switchMergeRelays(pair, true));
    // The relays need this time to close on the boards. Without it the checks at the end could
    // pass for relays that were never closed.
    bench.loop.advance(0.3);
    // A value changed just before the shutdown is in the file before the relays open.
    root->config()->setValue("System/Syslog/Host", "10.0.0.9");
    // Set by the log handler at the moment the first relay reports that it opened. Reading the
    // file after the shutdown would show that the value was written, but not that it was written
    // first.
    bool writtenFirst = false;
    struct OnOpen : framework::LogHandler {
        std::function<void()> fn;
        void handle(const framework::LogRecord& r) override {
            if (std::string_view(r.text).find("DC relay 0 opened") != std::string_view::npos) fn();
        }
    };
    auto onOpen = std::make_shared<OnOpen>();
    // The function refers to the bench and to writtenFirst, so the handler has to leave the logger
    // before they go out of scope.
    onOpen->fn = [&] {
        std::ifstream in(bench.configPath());
        std::stringstream text;
        text << in.rdbuf();
        writtenFirst = text.str().find("10.0.0.9") != std::string::npos;
    };
    framework::getLogger("WexmorEvents")->addHandler(onOpen);
    auto shutdown = framework::Task::create(bench.loop, root->taskManager()->shutdown(nullptr), "shutdown");
    // Half of the 0.2 s wait: the shutdown has to be still running here, or the cancel below would
    // test nothing.
    bench.loop.advance(0.1);
    // Cancelled during the 0.2 s wait: every relay was commanded open already.
    ASSERT_FALSE(shutdown->done());
    shutdown->cancel();
    // Lets the open commands that were sent before the cancel reach the boards.
    bench.loop.advance(0.3);
    framework::getLogger("WexmorEvents")->removeHandler(onOpen);
    EXPECT_TRUE(writtenFirst);
    // The first three checks read what the root's drivers have commanded, the last two what the
    // simulated boards really hold. In the shift expression the shift comes before the mask, so it
    // is bit OUTPUT_1 that is compared with 0.
    EXPECT_FALSE(root->pelkIOPU().at(CCS1)->auxOutput());
    EXPECT_FALSE(root->pelkIOPU().at(CHADEMO1)->auxOutput());
    EXPECT_FALSE(root->pelkRelays()->relayData(domain::RelayIds::AUX_RELAY));
    EXPECT_EQ(root->simulatedMergeBoard(CCS1)->outputs() >> domain::CABINET_OUTPUT_1_BIT & 1u, 0u);
    EXPECT_FALSE(root->simulatedRelayBoard()->relayClosed(domain::RelayIds::AUX_RELAY));
    teardown(bench, root);
}

TEST(Wexmor, TheShutdownTaskCompletesAfterItsWaitWithOrWithoutANotification) {
    OstrivelBench bench(cabinetConfig());
    auto root = buildCabinet(bench);
    framework::ShutdownExecutionNotificationMsg notification;
    // The cast gives both list elements the same pointer type; with a bare nullptr the type of the
    // list could not be deduced.
    for (const framework::ShutdownExecutionNotificationMsg* message : {&notification,
                                                                       static_cast<decltype(&notification)>(nullptr)}) {
        // Closed again in each round, so that the second round also has a relay to open.
        ASSERT_TRUE(root->_switchMergeRelays({"PowerUnit1", "PowerUnit2"}, true));
        auto task = framework::Task::create(bench.loop, root->_shutdownPowerSink(message), "ShutdownPowerSink");
        // Just under the 0.2 s wait: the relay is commanded open while the task still waits. With
        // the next 0.02 s the total is 0.21 s and the task has to be done.
        bench.loop.advance(0.19);
        EXPECT_FALSE(task->done());
        EXPECT_FALSE(root->pelkRelays()->relayData(domain::RelayIds::AUX_RELAY));
        bench.loop.advance(0.02);
        EXPECT_TRUE(task->done());
    }
    teardown(bench, root);
}

TEST(Wexmor, StartUpFindingsGoToTheLogsAndWarningsToTheEventLogTenSecondsLater) {
    OstrivelBench bench(cabinetConfig());
    bench.initInfo.loggerEntries = {"found board A"};
    bench.initInfo.warningLoggerEntries = {"w1", "w2", "w3"};
    auto root = buildCabinet(bench);
    EXPECT_EQ(bench.capture->countOn("WexmorEvents", "found board A"), 1);
    std::vector<std::string> warnings;
    // Other warnings of the build may be in the same log. The length of two characters picks out
    // "w1", "w2" and "w3", and the list also proves their order.
    for (const auto& e : bench.capture->snapshot())
        if (e.logger == framework::WARNING_LOGGER_NAME && e.text.size() == 2) warnings.push_back(e.text);
    EXPECT_THAT(warnings, ElementsAre("w1", "w2", "w3"));
    // The finding of board A was in the event log at once, the warnings are not there after 9.9 s.
    // The next step makes it 10.1 s, and each must then appear exactly once.
    bench.loop.advance(9.9);
    EXPECT_EQ(bench.capture->countOn("WexmorEvents", "w2"), 0);
    bench.loop.advance(0.2);
    for (const char* w : {"w1", "w2", "w3"}) EXPECT_EQ(bench.capture->countOn("WexmorEvents", w), 1) << w;
    teardown(bench, root);
}

TEST(Wexmor, RunningLoggersReplaceTheConfiguredList) {
    OstrivelBench bench(cabinetConfig());
    auto root = buildCabinet(bench);
    bench.device.send(domain::LoggerRunningInstances{.names = {"Wexmor", "WexmorEvents"}});
    bench.loop.advance(0.01);
    EXPECT_EQ(root->config()->getValue("System/LogManager/Loggers"), Json({"Wexmor", "WexmorEvents"}));
    // An empty message is a valid list and not a message to ignore: the stored names are replaced
    // by an empty array, not kept and not merged.
    bench.device.send(domain::LoggerRunningInstances{});
    bench.loop.advance(0.01);
    EXPECT_EQ(root->config()->getValue("System/LogManager/Loggers"), Json::array());
    teardown(bench, root);
}

TEST(Wexmor, RemoteLoggingSendsTheOkHeartbeatOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        OstrivelBench bench(cabinetConfig({{"System/Syslog/Enable", enabled}, {"System/Syslog/Host", "127.0.0.1"},
                                           {"System/Syslog/Port", 9}}));
        std::vector<utils::SyslogHeartbeatMsg> beats;
        // Registered before the root is built, so that a heartbeat sent at the very start is
        // counted too.
        bench.device.registerHandler<utils::SyslogHeartbeatMsg>([&](const auto& m) { beats.push_back(m); });
        auto root = buildCabinet(bench);
        // Over these 61 virtual seconds two heartbeats are expected when enabled and none when
        // disabled; in the disabled case the loop over the messages below has nothing to check.
        bench.loop.advance(61);
        EXPECT_EQ(root->heartbeat() != nullptr, enabled);
        EXPECT_EQ(root->remoteLog() != nullptr, enabled);
        ASSERT_EQ(beats.size(), enabled ? 2u : 0u);
        for (const auto& beat : beats) EXPECT_EQ(beat.message, "INFO:OK;");
        teardown(bench, root);
    }
}

TEST(Wexmor, TheModemControllerFollowsBroadbandOrGps) {
    struct Case {
        bool broadband;
        bool gps;
        bool modem;
    } cases[] = {{false, true, true}, {true, false, true}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.broadband) + std::to_string(c.gps));
        OstrivelBench bench(cabinetConfig({{"System/MobileBroadband/Enable", c.broadband},
                                           {"System/Location/EnableGPS", c.gps}}));
        auto root = buildCabinet(bench);
        EXPECT_EQ(root->modemController() != nullptr, c.modem);
        ASSERT_NE(root->internetConnection(), nullptr);
        // The connection must use the root's own controller, not a second one. With both switches
        // off the two sides are null, and the connection and its check task exist all the same.
        EXPECT_EQ(root->internetConnection()->modem(), root->modemController());
        EXPECT_TRUE(hasTask(*root, "InternetConnection-CheckTask"));
        // Neither path logs a line of the modem.
        EXPECT_EQ(bench.capture->count("Modem"), 0);
        EXPECT_EQ(bench.capture->count("MobileBroadband"), 0);
        teardown(bench, root);
    }
}

TEST(Wexmor, TheRestStateObjectGetsTheMergeDriversGridCurrentAndFanSpeeds) {
    OstrivelBench bench(cabinetConfig({{"System/REST/Enable", true}, {"ControlHub/LoadManagement/GridCurrent", 63}}));
    auto root = buildCabinet(bench);
    auto* source = root->powerSource();
    ASSERT_NE(source, nullptr);
    // Pointers are compared, so the state object must refer to the very drivers that switch the
    // relays and not to copies. Each field belongs to the merge pair in its name.
    EXPECT_EQ(source->dcRelayData().pu0pu1, root->pelkIOPU().at(CCS1).get());
    EXPECT_EQ(source->dcRelayData().pu0pu2, root->pelkIOPU().at(CHADEMO1).get());
    EXPECT_EQ(source->dcRelayData().pu1pu2, root->pelkRelays());
    EXPECT_EQ(source->gridCurrent(), 63);
    // Before the first fan message there is no value, which differs from a speed of 0. After it
    // the three speeds are kept as a JSON object under their field names.
    EXPECT_FALSE(source->lastFanSpeed());
    bench.device.send(domain::FanSpeedMsg{.s1 = 10, .s2 = 20, .s3 = 30});
    bench.loop.advance(0.01);
    ASSERT_TRUE(source->lastFanSpeed());
    EXPECT_EQ(*source->lastFanSpeed(), Json({{"s1", 10}, {"s2", 20}, {"s3", 30}}));
    teardown(bench, root);
}

}  // namespace
