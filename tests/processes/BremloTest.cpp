// The auxiliary root's assembly on a virtual loop: the backend it chooses, the charge point
// controller's malfunction mode, and its web interface and REST server.

#include "processes/OstrivelBench.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DevCommands.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/LocalBackend.hpp"
#include "domain/PelkPlugData.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/YappiProfiler.hpp"
#include "lemdcbm/LemDcbmFakes.hpp"
#include "net/RestService.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "processes/Bremlo.hpp"
#include "processes/BremloSyslog.hpp"
#include "processes/DevCommands.hpp"
#include "processes/DisplayController.hpp"
#include "processes/DisplayPages.hpp"
#include "processes/IPv6RouterConfigurator.hpp"
#include "processes/InternetConnection.hpp"
#include "processes/ModemController.hpp"
#include "processes/ReadResourceServer.hpp"
#include "processes/RootServices.hpp"
#include "processes/StateOutput.hpp"
#include "processes/SystemLoggerTask.hpp"
#include "processes/UiTexts.hpp"
#include "sim/boards/SimADS1115.hpp"
#include "sim/boards/SimI2cBus.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/ambientlight/AmbientLightControls.hpp"
#include "utils/ambientlight/ReadLTR329ALS01AmbientLight.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/server/ModbusServer.hpp"
#include "utils/pwm/PwmOutputDriver.hpp"
#include "utils/stateindication/Fendrix.hpp"
#include "utils/syslog/Yendrick.hpp"

#include <gmock/gmock.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sstream>

namespace {

using namespace processes;
using namespace processes::test;
using domain::PlugValues;

// Builds and assembles the auxiliary root for most tests below. The hub and the display pages get
// port 0, with which the system picks a free port, so they cannot collide with a listener already
// running. The root works on the bench's loop and on info by reference: callers declare both
// before the root and let them outlive it. Tests that expect construct() to throw build the root
// themselves.
std::unique_ptr<Bremlo> buildAux(OstrivelBench& bench, init::Belcove& info) {
    auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    return aux;
}

// The OCPP switch is looked at first: with it off the version text is not checked at all and the
// local backend is used. With it on, the version must match exactly, so "ocpp16j" and an empty
// text both stop the assembly with a logic_error.
TEST(Bremlo, ChoosesTheBackendByTheOcppSwitchAndVersion) {
    struct Case {
        const char* name;
        Json values;
        // Empty: the local backend; "error": the assembly stops.
        std::string version;
    } cases[] = {
        {"OCPP off, any version text", {{"OCPP/Enable", false}, {"OCPP/Version", "whatever"}}, ""},
        {"OCPP 1.6 JSON", {{"OCPP/Enable", true}, {"OCPP/Version", "OCPP16J"}}, "VERSION_16_JSON"},
        {"OCPP 1.5 JSON", {{"OCPP/Enable", true}, {"OCPP/Version", "OCPP15J"}}, "VERSION_15_JSON"},
        {"version in lower case", {{"OCPP/Enable", true}, {"OCPP/Version", "ocpp16j"}}, "error"},
        {"empty version", {{"OCPP/Enable", true}, {"OCPP/Version", ""}}, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        // Not built with buildAux, because construct() has to run inside the try block below while
        // aux stays reachable for the checks after the error.
        auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
        if (c.version == "error") {
            try {
                aux->construct();
                // Records the failure without leaving the test, so the checks and the teardown
                // below still run.
                ADD_FAILURE() << "no error";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "No valid OCPP version was read out of config");
            }
            // Nothing after the backend step is built.
            EXPECT_EQ(aux->chargePointController(), nullptr);
            EXPECT_EQ(bench.capture->count("Auxiliary process started"), 0);
        } else {
            aux->construct();
            ASSERT_NE(aux->backend(), nullptr);
            if (c.version.empty()) {
                EXPECT_NE(dynamic_cast<domain::LocalBackend*>(aux->backend()), nullptr);
            } else {
                // The cast tells the concrete backend apart. The configured text and the
                // controller's own name for the version differ: "OCPP16J" is reported as
                // "VERSION_16_JSON".
                auto* ocpp = dynamic_cast<ocpp::OcppController*>(aux->backend());
                ASSERT_NE(ocpp, nullptr);
                EXPECT_EQ(ocpp->ocppVersion(), c.version);
            }
            EXPECT_EQ(bench.capture->countOn("Bremlo", "Auxiliary process started"), 1);
        }
        // The root goes first, while the bench and its loop still exist. Running the loop once
        // more then lets handlers that were already queued finish before the bench itself is
        // destroyed. The tests below end in the same two steps, and the order matters in each.
        aux.reset();
        bench.loop.runReady();
    }
}

// A plug list that does not fit the device type does not stop the assembly: the root and its
// charge point controller are built as usual, but the controller starts with its persistent
// malfunction set. "Plug7" is the plug that a kav410&charge does not have.
TEST(Bremlo, AnImplausibleConfigurationPutsTheChargePointControllerIntoMalfunction) {
    struct Case {
        const char* name;
        Json values;
        bool malfunction;
    } cases[] = {
        {"plausible", {{"Device/Type", "kav410&charge"}, {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}}}, false},
        {"plug the device does not have", {{"Device/Type", "kav410&charge"}, {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug7"}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->enterMalfunctionMode(), c.malfunction);
        ASSERT_NE(aux->chargePointController(), nullptr);
        // The root's decision and the controller's flag are checked separately, so a decision that
        // is not handed on to the controller is noticed.
        EXPECT_EQ(aux->chargePointController()->_persistentMalfunction, c.malfunction);
        aux.reset();
        bench.loop.runReady();
    }
}

// The web interface is there in both cases. The REST server is created only with its switch on;
// restServer() gives null otherwise, which is why its port is read behind a condition.
TEST(Bremlo, TheWebInterfaceAlwaysListensTheRestServerOnlyWhenEnabled) {
    struct Case {
        const char* name;
        Json values;
        bool rest;
    } cases[] = {
        {"REST off", {}, false},
        {"REST on", {{"System/REST/Enable", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        ASSERT_NE(aux->webInterface(), nullptr);
        EXPECT_NE(aux->webInterface()->port(), 0);
        // Dev mode: loopback only.
        EXPECT_EQ(aux->webInterface()->listenAddress(), "127.0.0.1");
        EXPECT_EQ(aux->webInterface()->systemTypeName(), "Ambrel");
        EXPECT_EQ(aux->restServer() != nullptr, c.rest);
        if (aux->restServer()) {
            EXPECT_NE(aux->restServer()->port(), 0);
            EXPECT_NE(aux->restServer()->port(), aux->webInterface()->port());
        }
        aux.reset();
        bench.loop.runReady();
    }
}

TEST(Bremlo, ATakenPortEndsTheAssemblyWithAnErrorNamingItsSettingAddressAndPort) {
    // A socket of the test holds a free port; the root is configured onto it.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and the acceptor listens on it from here until
    // the end of the test. Each case therefore meets the same occupied port; closing the acceptor
    // earlier would let the listeners succeed.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = taken.local_endpoint().port();
    // Each case moves one listener onto the occupied port. REST and Modbus need their switch as
    // well, since without it they would not open the port and no error would come.
    struct Case {
        const char* key;
        Json values;
    } cases[] = {
        {"System/WebInterface/Port", {{"System/WebInterface/Port", port}}},
        {"System/REST/Port", {{"System/REST/Enable", true}, {"System/REST/Port", port}}},
        {"Dispenser/Modbus/Port", {{"Dispenser/Modbus/Enable", true}, {"Dispenser/Modbus/Port", port}}},
        {"Dispenser/UI/DisplayPagePort", {{"Dispenser/UI/DisplayPagePort", port}}},
        {"ControlHub/Port", {{"ControlHub/Port", port}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Every other listener on a free port, so the taken one is the only one that fails.
        Json values = {{"Dispenser/UI/DisplayPagePort", 0}, {"ControlHub/Port", 0}, {"ControlHub/PowerFlowPort", 0}};
        // The case's entries come last and replace the free port 0 of the same key. For
        // "ControlHub/Port" the base value 0 thus becomes the occupied port, while the display
        // pages and the power flow port keep 0.
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        OstrivelBench bench(values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        // The hub and the display pages take their ports from the configuration here.
        auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .devMode = true});
        // Only ListenError is caught. Another exception would leave the test body and be reported
        // by the test framework as a failure.
        try {
            aux->construct();
            ADD_FAILURE() << "the assembly went on";
        } catch (const framework::ListenError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + c.key +
                                                 "): Address already in use");
        }
        // The start line is written only by an assembly that got through, so a listener that fails
        // late must keep it out of the log too.
        EXPECT_EQ(bench.capture->countOn("Bremlo", "Auxiliary process started"), 0);
        aux.reset();
        bench.loop.runReady();
    }
}

// Valid ports run from 0 to 65535, both ends included. A value outside gives the caller's default
// 4711 and one warning. The range has to be checked before the number is narrowed to 16 bits:
// unchecked, 70000 would turn into 4464 and -1 into 65535, both of which look like real ports.
TEST(Bremlo, APortSettingOutsideTheRangeIsRefusedWithAWarningNamingTheKey) {
    struct Case {
        Json value;
        std::uint16_t port;
        bool warned;
    } cases[] = {
        {70000, 4711, true},
        {-1, 4711, true},
        {65535, 65535, false},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The store refuses such a value; a file written by hand or by an older version holds it.
        OstrivelBench bench(Json{{"System/Syslog/Port", 1}});
        // The bench was given a valid port for this key, so the nested objects down to "Port" are
        // already in the file and only the number has to be replaced.
        Json stored = Json::parse(*framework::readFile(bench.configPath()));
        stored["config"]["System"]["Syslog"]["Port"] = c.value;
        // Must be finished before the configuration below is opened, since that one is to find the
        // changed value.
        framework::writeFileAtomic(bench.configPath(), stored.dump(4));
        framework::ConfigReadOnly config(framework::Role::CHARGEBOX, bench.configPath());
        EXPECT_EQ(configuredPort(config, "System/Syslog/Port", 4711, *framework::getLogger("Bremlo")), c.port);
        // The warning shows the value as it is stored, for instance "System/Syslog/Port is -1,
        // which is no port". A count of 0 in the accepted cases makes sure that 0 and 65535 pass
        // without it.
        EXPECT_EQ(bench.capture->count("System/Syslog/Port is " + c.value.dump() + ", which is no port"), c.warned ? 1 : 0);
    }
}

TEST(RootServices, AHubLinkPortARootWasGivenWinsOverItsSettingWhichWinsOverTheDefault) {
    struct Case {
        const char* name;
        Json values;
        // An empty optional means that the root was given no port. Zero is a given port like any
        // other: in the case "given" the hub's 0 wins over the configured 8860.
        std::optional<std::uint16_t> hub, powerFlow;
        std::uint16_t wantedHub, wantedPowerFlow;
    } cases[] = {
        {"defaults", Json::object(), std::nullopt, std::nullopt, 8760, 5021},
        {"settings", {{"ControlHub/Port", 8860}, {"ControlHub/PowerFlowPort", 5121}}, std::nullopt, std::nullopt, 8860, 5121},
        {"given", {{"ControlHub/Port", 8860}, {"ControlHub/PowerFlowPort", 5121}}, 0, 4711, 0, 4711},
        {"one given", {{"ControlHub/Port", 8860}, {"ControlHub/PowerFlowPort", 5121}}, std::nullopt, 0, 8860, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        framework::ConfigReadOnly config(framework::Role::CHARGEBOX, bench.configPath());
        // resolveHubLinkPorts fills the optionals it is passed, so it works on copies. The table's
        // own value stays as given for the call of hubPort further down.
        auto hub = c.hub;
        auto powerFlow = c.powerFlow;
        resolveHubLinkPorts(config, hub, powerFlow, *framework::getLogger("Bremlo"));
        // An empty optional never equals a number, so this also checks that a port was filled in,
        // not just that a present one is right.
        EXPECT_EQ(hub, c.wantedHub);
        EXPECT_EQ(powerFlow, c.wantedPowerFlow);
        // hubPort answers for the hub link alone and must come to the same port as the joint
        // resolution above, starting from the same given value.
        EXPECT_EQ(processes::hubPort(config, c.hub, *framework::getLogger("Bremlo")), c.wantedHub);
    }
}

// The temperature control needs both its switch and the two chips in the list of found devices.
// The profiler does not depend on either: it is expected in all three cases, as none of them runs
// in production.
TEST(Bremlo, TheExtensionTemperatureControlNeedsItsSwitchAndItsChipsAndTheProfilerComesOutsideProduction) {
    const std::vector<init::I2cDevice> chips = {{"0x48", "ADS1115", true}, {"0x15", "PCA9634", true}};
    struct Case {
        const char* name;
        bool enabled;
        std::vector<init::I2cDevice> found;
        bool built;
    } cases[] = {
        {"disabled, chips present", false, chips, false},
        {"enabled, chips missing", true, {}, false},
        {"enabled, chips present", true, chips, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(Json{{"System/ExtensionTemp/Enable", c.enabled},
                                 {"System/ExtensionTemp/Sensor1/Type", "NTC B3988-R10000"}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        // This list is what the assembly goes by. An empty list leaves the control out even though
        // its switch is on, and the root still starts.
        info.foundI2cDevices = c.found;
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->extensionCooling() != nullptr, c.built);
        if (c.built) {
            // Dev mode reads the board's converter, the simulated one showing a room
            // temperature; what it shows is what the control reads.
            bench.loop.advance(1.0);
            EXPECT_NEAR(aux->extensionCooling()->temperatures().at("Sensor1"), 25.0, 0.05);
            // The simulated converters are kept by their bus address, here the ADS1115 at 0x48
            // from the list above. A recorded configuration write shows that the control really
            // drove the chip.
            auto& converter = *aux->simulatedConverters().at(0x48);
            EXPECT_FALSE(converter.configWrites().empty());
            converter.setInput(1, 8800);  // 1.1 V
            // A new input is seen only at the next reading, so a full read interval has to pass
            // before the temperature is compared.
            bench.loop.advance(utils::ExtensionTempControl::READ_INTERVAL_S);
            // The expected value fits a thermistor of 10 kOhm at 25 degrees and B = 3988 that has
            // fallen to half its resistance: 1 / (1/298.15 + ln(0.5)/3988) is about 314.4 K, or
            // 41.3 degrees. The higher temperature belongs to the lower resistance.
            EXPECT_NEAR(aux->extensionCooling()->temperatures().at("Sensor1"), 41.3, 0.1);
        }
        EXPECT_TRUE(aux->hasProfiler());
        EXPECT_EQ(bench.capture->countOn("Bremlo", "Auxiliary process started"), 1);
        aux.reset();
        bench.loop.runReady();
    }
}

// Outside production the profiler writes the loop's handler times to the process's profile log.
TEST(Bremlo, TheProfilerWritesTheLoopsHandlerTimesToItsProfileLog) {
    OstrivelBench bench;
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = buildAux(bench, info);
    ASSERT_TRUE(aux->hasProfiler());
    // The log directory is found relative to the directory of the configuration file, so the test
    // writes into the bench's own tree and not into the system's /var/log.
    const auto file = bench.configPath().parent_path() / "var/log/charger/AUXILIARY-profile.csv";
    // Two intervals give two data lines, which with the header make the three lines expected
    // below.
    bench.loop.advance(framework::YappiProfiler::DEFAULT_INTERVAL_S * 2);
    const auto text = framework::readFile(file);
    ASSERT_TRUE(text) << file;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << *text;
    EXPECT_EQ(lines[0], framework::YappiProfiler::HEADER);
    for (const auto& line : {lines[1], lines[2]}) {
        // Date;Time;RngTime;Handlers;BusySeconds;BusyShare;LongestMs: the root's tasks ran.
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        // Splits the line at the semicolons. std::getline yields no cell after a separator at the
        // very end, so a line whose last column were empty would give six cells and fail the count
        // below.
        for (std::string cell; std::getline(cellsIn, cell, ';');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 7u) << line;
        // Cell 3 is the Handlers column, counted from 0. It must be above 0 in both intervals,
        // which shows that each line counts real work of the loop.
        EXPECT_GT(std::stoll(cells[3]), 0) << line;
    }
    aux.reset();
    bench.loop.runReady();
}

// The status message goes out with the switch off as well, saying so. The client and the heartbeat
// exist only with it on. The connection status is "disconnected" in both cases at this early
// point.
TEST(Bremlo, AnnouncesTheRemoteLoggingChoiceOnceAndBuildsTheClientOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        // UDP needs no connection, so the client can be built although nothing has to listen on
        // this port.
        OstrivelBench bench(Json{{"System/Syslog/Enable", enabled}, {"System/Syslog/Host", "127.0.0.1"},
                                 {"System/Syslog/Port", 9}, {"System/Syslog/Protocol", "UDP"}});
        std::vector<domain::SyslogStatusMsg> received;
        // Registered before the root is built, since the status is announced by the starting root
        // and a later handler could miss it.
        bench.device.registerHandler<domain::SyslogStatusMsg>([&](const domain::SyslogStatusMsg& m) { received.push_back(m); });
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        bench.loop.runUntil([&] { return !received.empty(); }, 1.0);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].enabled, enabled);
        EXPECT_EQ(received[0].connectionStatus, "disconnected");
        EXPECT_EQ(aux->remoteLog() != nullptr, enabled);
        EXPECT_EQ(aux->heartbeat() != nullptr, enabled);
        if (enabled) {
            EXPECT_EQ(aux->remoteLog()->protocolName(), "UDP");
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// Gives a plug's values with only the fields that fill sets; the rest keep their defaults. That is
// where the zeros in the expected lines below come from, such as "CR:0A" for Plug1 in the last
// case.
domain::PlugValuesPtr plugValues(std::function<void(domain::PlugValues&)> fill) {
    auto pv = std::make_shared<domain::PlugValues>();
    fill(*pv);
    return pv;
}

// Builds the line from the plug table of a running charge point controller. A plug without a
// vehicle shows its name and state only. A plug with one adds power, energy and currents, where AC
// gives the three phase currents and DC the state of charge, the requested and measured current
// and the voltage.
TEST(Bremlo, TheStatusLineShowsEveryPlugInPlugMapOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, domain::PlugValuesPtr>> plugs;
        std::string line;
    } cases[] = {
        {"no plugs", {}, "INFO: "},
        {"state A: name and state only",
         {{"Plug0", plugValues([](auto& p) {
               p.ChrgControllerState = "S_READY";
               // This power must not appear in the line: no CPState is set here, and such a plug
               // is shown with its state alone.
               p.MeasuredPower = 5000;
           })}},
         "INFO: Plug0: S_READY; "},
        {"AC: no state of charge, energy is import plus export",
         {{"Plug1", plugValues([](auto& p) {
               p.type = domain::PlugValues::PLUG_TYPE_AC;
               p.CPState = "C";
               p.ChrgControllerState = "CHARGING";
               // 11040 W is shown as 11.0kW, with one decimal.
               p.MeasuredPower = 11040;
               // Import and export are added up, not set off against each other: 5000 + 600 = 5600
               // Wh is shown as 5.6kWh.
               p.Energy = 5000;
               p.ExportEnergy = 600;
               p.AvailableCurrent = 16;
               // Currents are rounded to whole amperes, not cut off: 15.6 becomes C1:16A, 15.4 on
               // the next phase becomes C2:15A.
               p.ACCurrentInput1 = 15.6;
               p.ACCurrentInput2 = 15.4;
               p.ACCurrentInput3 = 0;
           })}},
         "INFO: Plug1: CHARGING (11.0kW, 5.6kWh, CA:16A, C1:16A, C2:15A, C3:0A); "},
        {"DC with a capacity, DC without one (against SOC_FULL), in map order",
         {{"Plug0", plugValues([](auto& p) {
               p.CPState = "C";
               p.ChrgControllerState = "S_CURRENT_DEMAND";
               // 49960 W rounds up to 50.0kW.
               p.MeasuredPower = 49960;
               p.Energy = 12340;
               p.TotalBatteryCapacity = 80;
               // 20 of a capacity of 80 gives the 25% of the expected line.
               p.RemainingBatteryCapacity = 20;
               p.AvailableCurrent = 125;
               p.RequestCurrent = 120;
               p.MeasuredCurrent = 119.6;
               p.MeasuredDCVoltageExtern = 412.4;
           })},
          {"Plug1", plugValues([](auto& p) {
               p.CPState = "B";
               p.ChrgControllerState = "S_CABLE_CHECK";
               // With no total capacity given, the remaining capacity is itself taken against the
               // full state of charge, so 42 is shown as 42%. Dividing by the missing capacity
               // would not be possible.
               p.RemainingBatteryCapacity = 42;
           })}},
         "INFO: Plug0: S_CURRENT_DEMAND (50.0kW, 25%, 12.3kWh, CA:125A, CR:120A, CM:120A, VM:412V); "
         "Plug1: S_CABLE_CHECK (0.0kW, 42%, 0.0kWh, CA:0A, CR:0A, CM:0A, VM:0V); "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench;
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        domain::PlugValuesMessage message;
        for (const auto& [name, pv] : c.plugs) message.plugValues.insert_or_assign(name, pv);
        // Without plugs there is nothing to send and no table to wait for; the line then consists
        // of its "INFO: " prefix.
        if (!c.plugs.empty()) {
            bench.device.send(message);
            // The message reaches the controller through the loop and not within send(), so the
            // line may be built only once the table holds every plug of the case.
            ASSERT_TRUE(bench.loop.runUntil(
                [&] { return aux->chargePointController()->plugTable().size() == c.plugs.size(); }, 5.0));
        }
        EXPECT_EQ(buildSyslogMessage(*aux->chargePointController()), c.line);
        aux.reset();
        bench.loop.runReady();
    }
}

// charger-ctl's card: answered once, with what the display shows of the authorization, or why the
// card was not taken.
TEST(Bremlo, ADevCardIsAnsweredWithTheAuthorizationsOutcome) {
    // The cases follow the ways a card can end: refused because the display or a plug to authorize
    // is missing, authorized, or refused by the authorization itself. In the last case OCPP is on
    // but no central system answers, so the decision is made offline.
    struct Case {
        const char* name;
        int display;
        std::string plugState;  // Plug0's
        Json values;
        bool ok;
        std::string text;
    } cases[] = {
        {"no such display", 5, PlugValues::S_CONTRACT_AUTH, Json::object(), false, "no display 5 (displays: 0)"},
        {"no plug to authorize", 0, PlugValues::S_READY, {{"Dispenser/Auth/AllowAuthenticationFirst", false}}, false,
         "no plug to authorize at display 0: plug in a vehicle (or choose a plug at the display) first"},
        {"authorized by all", 0, PlugValues::S_CONTRACT_AUTH, {{"Dispenser/Auth/AuthorizationMaster", "ALLOW_ALL"}}, true,
         "authorized at Plug0"},
        {"refused offline", 0, PlugValues::S_CONTRACT_AUTH, {{"OCPP/Enable", true}}, false,
         "refused at Plug0: Rejected (decided offline: the central system did not answer)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = {{"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}},
                       {"Dispenser/Auth/AuthorizationMaster", "OCPP"},
                       {"Dispenser/Auth/AllowedAuthMethods/Token", true},
                       {"Dispenser/Auth/AllowAuthenticationFirst", true}};
        // The keys are flat paths on the top level, so update() replaces whole values. "ALLOW_ALL"
        // takes the place of "OCPP" while the other base settings stay.
        values.update(c.values);
        OstrivelBench bench(values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        std::vector<domain::DevCommandResultMsg> answers;
        bench.device.registerHandler<domain::DevCommandResultMsg>(
            [&](const domain::DevCommandResultMsg& m) { answers.push_back(m); });
        // The plug reports ready at the boot, then the vehicle plugs in.
        const auto report = [&](const std::string& state) {
            domain::PlugValuesMessage message;
            message.plugValues.insert_or_assign("Plug0", plugValues([&](auto& p) {
                // Both the generic and the controller's own state are set, as the session handling
                // and the display may look at either; the connector number 1 belongs to Plug0.
                p.genericControllerState = state;
                p.ChrgControllerState = state;
                p.connectorId = 1;
            }));
            bench.device.send(message);
        };
        report(PlugValues::S_READY);
        auto& cpc = *aux->chargePointController();
        // The controller starts up only with the plug's first report. A vehicle announced before
        // the startup is over would not be the plain plug-in that the cases describe.
        ASSERT_TRUE(bench.loop.runUntil([&] { return !cpc._bStartupOngoing; }, 30.0));
        // The plug was already reported as ready, so a change is sent only by the cases in which a
        // vehicle plugs in.
        if (c.plugState != PlugValues::S_READY)
            bench.device.send(domain::PlugStateChangedMessage{.plug = "Plug0", .newGenericState = c.plugState,
                                                              .newState = c.plugState});
        // Waits until the vehicle's session exists, one in the S_CONTRACT_AUTH cases and none
        // where the plug stays ready. The card sent next has to meet a settled state, or the
        // answer could depend on which message was handled first.
        ASSERT_TRUE(bench.loop.runUntil([&] {
            return cpc.getSessionList({}).size() == (c.plugState == PlugValues::S_CONTRACT_AUTH ? 1u : 0u);
        }, 5.0));
        bench.device.send(domain::DevCardCommandMsg{.requestId = "r1", .display = c.display, .idTag = "04A1B2C3"});
        // Each of these is decided at once.
        ASSERT_TRUE(bench.loop.runUntil([&] { return !answers.empty(); }, 1.0));
        EXPECT_EQ(answers[0].requestId, "r1");
        EXPECT_EQ(answers[0].ok, c.ok);
        EXPECT_EQ(answers[0].text, c.text);
        // Runs past the time limit for a card's outcome. A command that has been answered must not
        // get a second answer when its limit expires.
        bench.loop.advance(CARD_OUTCOME_LIMIT + 1);
        EXPECT_EQ(answers.size(), 1u);
        aux.reset();
        bench.loop.runReady();
    }
}

TEST(Bremlo, TheSystemLogWritesItsHeaderOnceThenOneEntryAMinuteUnlessDocker) {
    for (const bool docker : {false, true}) {
        SCOPED_TRACE(docker ? "DOCKER" : "device");
        // Set before the root is built, as the assembly decides then whether to create the logger
        // task. The override holds for this pass of the loop only, so the next pass starts from
        // its own value.
        framework::FeatureFlags::ScopedOverride flag("DOCKER", docker);
        OstrivelBench bench;
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->hasSystemLoggerTask(), !docker);
        // Leaves out the line about disabled mobile broadband, which goes to the same logger.
        // Otherwise it could stand before the header or change the counts compared below.
        const auto systemLines = [&] {
            std::vector<std::string> lines;
            for (const auto& e : bench.capture->snapshot())
                if (e.logger == "SystemLogger" && e.text.find("MobileBroadband") == std::string::npos) lines.push_back(e.text);
            return lines;
        };
        bench.loop.advance(0.5);
        const auto first = systemLines();
        if (docker) {
            EXPECT_TRUE(first.empty());
        } else {
            ASSERT_GE(first.size(), 1u);
            EXPECT_EQ(first[0], "uptime;backendAvailable;plugStates;memAvailableKiB;loadAverage1");
            // Each interval adds one entry. The two of them must add exactly two lines to those
            // seen so far; a header written again with each entry would give more.
            bench.loop.advance(SystemLoggerTask::INTERVAL);
            bench.loop.advance(SystemLoggerTask::INTERVAL);
            const auto later = systemLines();
            EXPECT_EQ(later.size(), first.size() + 2);
            // Five columns: four separators, none at the end.
            EXPECT_EQ(std::count(later.back().begin(), later.back().end(), ';'), 4);
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// The default language is added behind the configured ones unless it is among them, and a repeated
// language is kept once. "A", "B", "A" with default "B" gives "A", "B". An empty list and a null
// setting both give the default alone, so the result is not empty in any of these cases.
TEST(Bremlo, ConfiguredLanguagesEndWithTheDefaultEachOnce) {
    struct Case {
        Json configured;
        Json standard;
        std::vector<std::string> expected;
    } cases[] = {
        {{"A", "B"}, "C", {"A", "B", "C"}},
        {{"A", "B", "A"}, "B", {"A", "B"}},
        {Json::array(), "en", {"en"}},
        {nullptr, "de", {"de"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Bremlo::configuredLanguages(c.configured, c.standard), c.expected) << c.configured;
}

// (The all-display kind needs its UI package installed, or the plausibility check turns the
// device into one with an LCD display.)
TEST(Bremlo, UiControllersFollowTheDeviceTypesKindAndEachDisplayHasItsPage) {
    // The user interface mode decides the number of displays on the graphical type, each display
    // with a controller of its own. The LCD type keeps a single controller and page although its
    // mode asks for two.
    struct Case {
        const char* deviceType;
        const char* mode;
        // Per controller the displays it serves.
        std::vector<std::vector<int>> controllers;
        std::string kind;
        int pages;
    } cases[] = {
        {"tavish&charge 6", "DoubleUserInterface", {{0}, {1}}, "perdisplay", 2},
        {"tavish&charge 6", "SingleUserInterface", {{0}}, "perdisplay", 1},
        {"drevis&charge", "DoubleUserInterface", {{0}}, "lcd", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceType) + " " + c.mode);
        OstrivelBench bench({{"Device/Type", c.deviceType}, {"Dispenser/UI/UserInterfaceMode", c.mode},
                             {"Dispenser/ConfiguredLanguages", {"de", "fr"}}, {"Dispenser/Language", "en"}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        ASSERT_EQ(aux->hmi().size(), c.controllers.size());
        for (std::size_t i = 0; i < c.controllers.size(); ++i) {
            EXPECT_EQ(aux->hmi()[i]->options().displays, c.controllers[i]);
            EXPECT_EQ(aux->hmi()[i]->options().kind, c.kind);
            // The default language "en" is not among the configured ones, so it comes behind "de"
            // and "fr".
            EXPECT_EQ(aux->hmi()[i]->options().languages, (std::vector<std::string>{"de", "fr", "en"}));
        }
        // Asks for one display more than any case has. port() gives no value for a display without
        // a page, so this also finds a page that should not be there.
        for (int d = 0; d < 3; ++d) EXPECT_EQ(aux->displayPages()->port(d).has_value(), d < c.pages) << d;
        aux.reset();
        bench.loop.runReady();
    }
}

// The plug map of the charge point controller with each plug ready.
domain::PlugMap readyPlugs(std::initializer_list<const char*> names) {
    domain::PlugMap plugs;
    for (const char* name : names) {
        // A new object for each plug: sharing one would make a state change of one plug show up at
        // the others.
        auto values = std::make_shared<domain::PlugValues>();
        values->genericControllerState = values->ChrgControllerState = domain::PlugValues::S_READY;
        plugs.insert_or_assign(name, values);
    }
    return plugs;
}

// A display shows a driver words for each plug state, and a session's end only at the plug
// where it saw a vehicle: not on an idle plug (as at boot, where an earlier run's sessions end).
TEST(Bremlo, TheDisplayShowsStatesInWordsAndASessionsEndOnlyWhereAVehicleWas) {
    OstrivelBench bench(Json{{"Device/Type", "drevis&charge"}});
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = buildAux(bench, info);
    ASSERT_FALSE(aux->hmi().empty());
    const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1"});
    lemtest::RecordingCpc cpc;
    auto& display = *aux->hmi()[0];
    // Hands the display the charge point controller and the plugs it is to show. It has to come
    // before the state changes and keys, which refer to these plugs by name.
    display.ambrelReady(cpc, plugs, {});
    const std::string ready = "Ready: plug in your vehicle";
    // Goes through both stages of what the driver reads: screenOf gives the key of the plug's
    // screen, text turns the key into words.
    const auto shown = [&display](const char* plug) { return display.text(display.screenOf(plug)); };
    EXPECT_EQ(shown("Plug0"), ready);
    // The ended session's data as the display receives it. The energy is in Wh: 1234.5 is shown as
    // "1.23 kWh charged" further down.
    const auto ended = [](const char* plug) {
        return std::make_shared<nlohmann::ordered_json>(nlohmann::ordered_json{{"plugName", plug}, {"energy", 1234.5}});
    };
    // Plug1 has not seen a vehicle, so this end is ignored and its screen stays at ready.
    display.showEndedTransInfo(ended("Plug1"));
    EXPECT_EQ(shown("Plug1"), ready);
    struct Step {
        const std::string& state;
        const char* screen;
    } steps[] = {
        {domain::PlugValues::S_PLUGGED, "Vehicle connected"},
        {domain::PlugValues::S_CONTRACT_AUTH, "Please identify: hold your card to the reader"},
        {domain::PlugValues::S_CURRENT_DEMAND, "Charging"},
        {domain::PlugValues::S_SESSION_STOP, "Charging stopped"},
        {domain::PlugValues::S_CHARGING_END, "Charging finished: please unplug your vehicle"},
        {domain::PlugValues::S_READY, "Ready: plug in your vehicle"},
    };
    // One display goes through all steps in turn, in the order of a charging session. The order
    // carries over to the checks below: Plug0 has seen a vehicle and is back at ready when its
    // session's end arrives.
    for (const auto& step : steps) {
        display.stateChanged("Plug0", step.state);
        EXPECT_EQ(shown("Plug0"), step.screen) << step.state;
        // The page must show the words only. The internal state name must not appear anywhere on
        // it, not just in the plug's own row.
        EXPECT_EQ(display.page(0).find(step.state), std::string::npos) << display.page(0);
    }
    // Arrives after the plug has gone back to ready and is shown all the same, because a vehicle
    // was seen at Plug0 since the last end shown. Plug1 beside it is not affected.
    display.showEndedTransInfo(ended("Plug0"));
    EXPECT_EQ(shown("Plug0"), "Session ended: 1.23 kWh charged");
    EXPECT_EQ(shown("Plug1"), ready);
    // Once: the next end needs the next vehicle.
    display.stateChanged("Plug0", domain::PlugValues::S_READY);
    // No vehicle came between the two ends, so the second one leaves the ready screen as it is.
    display.showEndedTransInfo(ended("Plug0"));
    EXPECT_EQ(shown("Plug0"), ready);
    // A state without words of its own is shown by its name, so the driver still sees something
    // and an unknown state is recognizable.
    display.stateChanged("Plug0", "S_NOT_KNOWN");
    EXPECT_EQ(shown("Plug0"), "S_NOT_KNOWN");
    aux.reset();
    bench.loop.runReady();
}

// The display pages give their screens and labels in the default language; an LCD writes the
// umlauts out; a language without entries falls back to English. Graphical device types get the
// image resource server, LCD ones none.
TEST(Bremlo, TheDisplayTextsAreInTheDefaultLanguageAndGraphicalTypesGetTheImageServer) {
    // The texts are searched in the page as HTML. Graphical types keep the umlauts, as in
    // "Ungültig", while the LCD type gets "Ungueltig". The French case finds English texts, since
    // the tables have no French entries.
    struct Case {
        const char* deviceType;
        const char* language;
        bool graphical;
        std::vector<std::string> texts;
    } cases[] = {
        {"tavish&charge 6",
         "de",
         true,
         {"<title>Anzeige 0</title>", "<th>Ladepunkt</th><th>Bildschirm</th>",
          "<td>Autorisierung läuft</td>", "<td>Autorisierung fehlgeschlagen: Ungültig</td>",
          "<td>Bitte identifizieren Sie sich</td>"}},
        {"drevis&charge",
         "de",
         false,
         {"<title>Anzeige 0</title>", "<td>Autorisierung laeuft</td>",
          "<td>Autorisierung fehlgeschlagen: Ungueltig</td>"}},
        {"drevis&charge",
         "en",
         false,
         {"<title>Display 0</title>", "<th>Plug</th><th>Screen</th>",
          "<td>authorization ongoing</td>", "<td>authorization failed: Invalid</td>"}},
        {"tavish&charge 6", "fr", true, {"<title>Display 0</title>", "<td>identification</td>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.deviceType) + " " + c.language);
        OstrivelBench bench({{"Device/Type", c.deviceType},
                             {"Dispenser/Language", c.language},
                             {"Dispenser/ConfiguredLanguages", {"en", "de"}}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        ASSERT_NE(aux->uiTexts(), nullptr);
        // The language stays the configured one even where the words fall back to English: the
        // "fr" case reports "fr" here.
        EXPECT_EQ(aux->uiTexts()->Texts.language(), c.language);
        EXPECT_EQ(aux->uiTexts()->Texts.umlauts, c.graphical);
        EXPECT_EQ(aux->imageResources() != nullptr, c.graphical);
        const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1", "Plug2"});
        lemtest::RecordingCpc cpc;
        auto& display = *aux->hmi()[0];
        display.ambrelReady(cpc, plugs, {});
        // Each of the three plugs is put on a different screen, so one page carries all the texts
        // to look for.
        display.authOngoing("Plug0");
        // The reason is translated as well: "Invalid" becomes "Ungültig" on the German page.
        display.authFailed("Plug1", "Invalid");
        display.triggerPlugAuthScreen("Plug2");
        const auto page = display.page(0);
        for (const auto& text : c.texts) EXPECT_THAT(page, testing::HasSubstr(text));
        // The screens stay keys (what the charge point controller's listeners compare).
        EXPECT_EQ(display.screenOf("Plug0"), DisplayController::AUTH_ONGOING);
        aux.reset();
        bench.loop.runReady();
    }
}

// Sends plugs, focus and authorization methods through two controllers of one display each. The
// button positions place the plugs: 0 and 1 go to the front, 4 to the back. A step at one display
// must not move the focus of the other.
TEST(Bremlo, EachDisplayOfTwoShowsItsSidesPlugsAndAPluggedInVehicleTakesTheFocus) {
    OstrivelBench bench({{"Device/Type", "tavish&charge 6"}, {"Dispenser/UI/UserInterfaceMode", "DoubleUserInterface"},
                         {"Dispenser/UI/Plugs/Plug0/ButtonPos", 0}, {"Dispenser/UI/Plugs/Plug1/ButtonPos", 1},
                         {"Dispenser/UI/Plugs/Plug2/ButtonPos", 4}});
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = buildAux(bench, info);
    ASSERT_EQ(aux->hmi().size(), 2u);
    const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1", "Plug2"});
    lemtest::RecordingCpc cpc;
    auto& front = *aux->hmi()[0];
    auto& back = *aux->hmi()[1];
    front.ambrelReady(cpc, plugs, {});
    back.ambrelReady(cpc, plugs, {});
    EXPECT_EQ(front.plugs(), (std::vector<std::string>{"Plug0", "Plug1"}));
    EXPECT_EQ(back.plugs(), (std::vector<std::string>{"Plug2"}));
    EXPECT_EQ(front.getFocusedPlug(), "Plug0");
    // A plug waiting for a card takes the focus from Plug0 without a key, so that the next card
    // goes to the vehicle that needs it.
    front.stateChanged("Plug1", domain::PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(front.getFocusedPlug(), "Plug1");
    // Up from the first plug wraps to the last, down from the last to the first.
    front.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_1);
    // The focus was on Plug1, the last of the front's two plugs, so this key went past the end to
    // the first. The next key goes the other way, past the start.
    EXPECT_EQ(front.getFocusedPlug(), "Plug0");
    front.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_0);
    EXPECT_EQ(front.getFocusedPlug(), "Plug1");
    EXPECT_EQ(back.getFocusedPlug(), "Plug2");
    EXPECT_EQ(front.screenOf("Plug1"), domain::PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(back.screenOf("Plug2"), domain::PlugValues::S_READY);
    // No selection screen: the display reads tokens itself, so a card finds the token screen,
    // unless payment cards are the plug's only method.
    EXPECT_EQ(front.getFocusedAuthenticationMethod(), domain::ProtectionModeEnum::RFID);
    // The token method is switched off and payment cards are left as the only one, which makes EMV
    // the method in focus without a selection by the driver.
    back.updateAuthMethods("Plug2", {{"Token", false}, {"EMV", true}}, nullptr);
    EXPECT_EQ(back.getFocusedAuthenticationMethod(), domain::ProtectionModeEnum::EMV);
    // A method set explicitly wins over the one derived from the plug's methods.
    back.setFocusedAuthenticationMethod(domain::ProtectionModeEnum::APP);
    EXPECT_EQ(back.getFocusedAuthenticationMethod(), domain::ProtectionModeEnum::APP);
    // Both vehicles wait for their cards (Plug1 came last and has the focus): the card that
    // authorized Plug1 hands the display to Plug0, where the next card goes.
    front.stateChanged("Plug0", domain::PlugValues::S_CONTRACT_AUTH);
    front.stateChanged("Plug1", domain::PlugValues::S_CONTRACT_AUTH);
    // Plug0 is still waiting for its card, so the focus is handed over at once. Staying on Plug1
    // would send the next driver's card to a plug that is already authorized.
    front.authSuccessful("Plug1");
    EXPECT_EQ(front.getFocusedPlug(), "Plug0");
    // A plug authorized while another has the focus leaves it there; with no plug waiting the
    // authorized one keeps it.
    front.stateChanged("Plug1", domain::PlugValues::S_CONTRACT_AUTH);
    // Plug1 waits again and has the focus. The success belongs to the other plug, so nothing
    // moves.
    front.authSuccessful("Plug0");
    EXPECT_EQ(front.getFocusedPlug(), "Plug1");
    // Now no plug of this display is waiting any more, so there is nowhere to hand the focus to.
    front.authSuccessful("Plug1");
    EXPECT_EQ(front.getFocusedPlug(), "Plug1");
    aux.reset();
    bench.loop.runReady();
}

// A key acts on the plug its display showed when it was pressed: driver A charging on Plug0
// presses stop just after driver B plugged in at Plug1 (the focus moved there by itself, the
// page not shown again yet): Plug0 stops.
TEST(Bremlo, AKeyActsOnThePlugItsDisplayShowedOnTheDisplayItWasPressedOn) {
    OstrivelBench bench({{"Device/Type", "tavish&charge 6"}, {"Dispenser/UI/UserInterfaceMode", "DoubleUserInterface"},
                         {"Dispenser/UI/Plugs/Plug0/ButtonPos", 0}, {"Dispenser/UI/Plugs/Plug1/ButtonPos", 1},
                         {"Dispenser/UI/Plugs/Plug2/ButtonPos", 4}});
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = buildAux(bench, info);
    const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1", "Plug2"});
    lemtest::RecordingCpc cpc;
    // Each display gets the same plugs and the same recording controller; which plugs it serves
    // follows from their button positions.
    for (const auto& hmi : aux->hmi()) hmi->ambrelReady(cpc, plugs, {});
    auto& front = *aux->hmi()[0];
    front.stateChanged("Plug0", domain::PlugValues::S_CURRENT_DEMAND);
    // Calling page(0) does more than give the text to compare: it fixes Plug0 as the plug the
    // driver has seen. The key further down is judged by this page and not by where the focus is
    // by then.
    ASSERT_NE(front.page(0).find("class=\"focused\"><td>&#9654; Plug0"), std::string::npos) << front.page(0);
    front.stateChanged("Plug1", domain::PlugValues::S_PLUGGED);
    EXPECT_EQ(front.getFocusedPlug(), "Plug1") << "the next card is for the vehicle just plugged in";
    // The second argument is the display on which the key was pressed. The page has not been given
    // out again since the focus moved to Plug1, so the key still belongs to Plug0.
    front.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_3, 0);
    // The recording controller keeps one pair per key: the button it was passed as, here
    // STOP_BUTTON, and the plug it acts on.
    ASSERT_EQ(cpc.buttons.size(), 1u);
    EXPECT_EQ(cpc.buttons[0].first, domain::HMI_BUTTON::STOP_BUTTON);
    EXPECT_EQ(cpc.buttons[0].second, "Plug0") << "the plug the driver saw, not the one the focus moved to";
    // The key focused the plug it acted on; a vehicle that plugs in later takes the focus, and
    // once the page shows it the key is for it.
    EXPECT_EQ(front.getFocusedPlug(), "Plug0");
    front.stateChanged("Plug1", domain::PlugValues::S_CONTRACT_AUTH);
    // Called for its effect alone. Once the page with Plug1 in focus has been given out, the key
    // is for Plug1; without this call it would still act on Plug0.
    front.page(0);
    front.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_3, 0);
    ASSERT_EQ(cpc.buttons.size(), 2u);
    EXPECT_EQ(cpc.buttons[1].second, "Plug1");
    aux.reset();
    bench.loop.runReady();
}

// With one controller for both displays each display has its own focus: a key of the back
// display acts on the back display's plug, never on the front's.
TEST(DisplayControllerFocus, EachDisplayOfOneControllerKeepsItsOwnFocus) {
    OstrivelBench bench({{"Dispenser/UI/Plugs/Plug0/ButtonPos", 0}, {"Dispenser/UI/Plugs/Plug1/ButtonPos", 4}});
    framework::Config config(bench.loop, framework::Role::CHARGEBOX, bench.configPath());
    // One controller serves both displays here, built directly without an auxiliary root. Plug0 at
    // position 0 belongs to display 0, Plug1 at position 4 to display 1.
    processes::DisplayController display(config, nullptr, {.displays = {0, 1}, .kind = "uitvk"});
    const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1"});
    lemtest::RecordingCpc cpc;
    display.ambrelReady(cpc, plugs, {});
    // The back plugs in first and the front last. A controller with a single common focus would be
    // on Plug0 for both keys below, so the back display's key would show the mistake.
    display.stateChanged("Plug1", domain::PlugValues::S_PLUGGED);
    display.stateChanged("Plug0", domain::PlugValues::S_PLUGGED);
    // The back display's key comes first although the front moved last; the recorded order of the
    // two plugs follows the keys.
    display.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_3, 1);
    display.buttonPressed(domain::ButtonEvent::E_HMI_BUTTON_3, 0);
    ASSERT_EQ(cpc.buttons.size(), 2u);
    EXPECT_EQ(cpc.buttons[0].second, "Plug1") << "the back display's key";
    EXPECT_EQ(cpc.buttons[1].second, "Plug0") << "the front display's key";
}

// With one controller for both displays a card is for the plug its side's display shows: B
// plugs in at the back, then A at the front; a card at the back is for B's plug, one at the
// front for A's, whichever display moved last.
TEST(DisplayControllerFocus, ACardIsForThePlugOfTheSideWhereItWasRead) {
    OstrivelBench bench({{"Dispenser/UI/Plugs/Plug0/ButtonPos", 0}, {"Dispenser/UI/Plugs/Plug1/ButtonPos", 4}});
    framework::Config config(bench.loop, framework::Role::CHARGEBOX, bench.configPath());
    processes::DisplayController display(config, nullptr, {.displays = {0, 1}, .kind = "uitvk"});
    const domain::PlugMap plugs = readyPlugs({"Plug0", "Plug1"});
    lemtest::RecordingCpc cpc;
    display.ambrelReady(cpc, plugs, {});
    // Display 1 starts on its own first plug. A common starting focus would give Plug0 here.
    EXPECT_EQ(display.getFocusedPlugOn(1), "Plug1") << "the back display's first plug before any key";
    display.stateChanged("Plug1", domain::PlugValues::S_PLUGGED);
    display.stateChanged("Plug0", domain::PlugValues::S_PLUGGED);
    EXPECT_EQ(display.getFocusedPlugOn(1), "Plug1");
    EXPECT_EQ(display.getFocusedPlugOn(0), "Plug0");
    // Plug1 moves on to waiting for a card, which takes the focus of the back display only. The
    // front's card reader must go on authorizing Plug0.
    display.stateChanged("Plug1", domain::PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(display.getFocusedPlugOn(0), "Plug0") << "the back's moves leave the front's plug";
    // A controller of one display shows its own plug on every side.
    processes::DisplayController single(config, nullptr, {.displays = {0}, .kind = "perdisplay"});
    single.ambrelReady(cpc, plugs, {});
    single.stateChanged("Plug1", domain::PlugValues::S_PLUGGED);
    // With one display there is a single focus, so asking for side 1 gives the same plug as asking
    // without a side. A card read on either side then goes to the plug on show.
    EXPECT_EQ(single.getFocusedPlugOn(1), single.getFocusedPlug());
}

TEST(Bremlo, AmbientLightControlByModeAndTheTimeProfilesReadableEntries) {
    // The sensor and the control are independent of each other: a working sensor is set up with
    // the control off, and the sensor control is built without a sensor. The mode has to match in
    // letter case; "timeprofile" gives no control even though the switch is on.
    struct Case {
        const char* name;
        Json values;
        bool sensorFound;
        // "profile", "sensor", "sun" or "" (none).
        std::string control;
    } cases[] = {
        {"sensor found, control off", {{"Dispenser/AmbientLight/Enable", false}}, true, ""},
        {"sensor control without the sensor",
         {{"Dispenser/AmbientLight/Enable", true}, {"Dispenser/AmbientLight/Mode", "AmbientLightSensor"},
          {"Dispenser/AmbientLight/LightSensorThreshold", 42}}, false, "sensor"},
        {"mode in other letter case", {{"Dispenser/AmbientLight/Enable", true}, {"Dispenser/AmbientLight/Mode", "timeprofile"}},
         false, ""},
        {"sun cycle", {{"Dispenser/AmbientLight/Enable", true}, {"Dispenser/AmbientLight/Mode", "SunCycle"},
                       {"System/Location/Latitude", 52.52}, {"System/Location/Longitude", 13.405}}, false, "sun"},
        {"time profile",
         {{"Dispenser/AmbientLight/Enable", true}, {"Dispenser/AmbientLight/Mode", "TimeProfile"},
          {"Dispenser/AmbientLight/TimeProfile",
           {"0 19 * * *|80", "0 6 * * *|5|6", "no bar", "61 * * * *|10", "0 6 * * *|x", "0 6 * * *|0"}}},
         false, "profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        // Found by the probe, working or (never driven) not.
        info.foundI2cDevices.push_back(init::I2cDevice{.address = "0x29", .type = "LTR329ALS01", .isWorking = c.sensorFound});
        auto aux = buildAux(bench, info);
        // The probe lists the sensor in all cases. What decides is isWorking, so a listed sensor
        // that does not work gets no reader.
        EXPECT_EQ(aux->lightSensor() != nullptr, c.sensorFound);
        auto* control = aux->ambientLight();
        EXPECT_EQ(control != nullptr, !c.control.empty());
        if (c.control == "sensor") {
            auto* sensor = dynamic_cast<utils::SensorAmbientLightControl*>(control);
            ASSERT_NE(sensor, nullptr);
            // The configured threshold must arrive unchanged; 42 is set by this case alone.
            EXPECT_EQ(sensor->threshold(), 42);
        } else if (c.control == "sun") {
            EXPECT_NE(dynamic_cast<utils::SunCycleAmbientLightControl*>(control), nullptr);
        } else if (c.control == "profile") {
            auto* profile = dynamic_cast<utils::ProfileAmbientLightControl*>(control);
            ASSERT_NE(profile, nullptr);
            // Two of the six entries remain: "0 19 * * *|80" and "0 6 * * *|0". The second shows
            // that 0 is a valid level and not taken for a missing one. "no bar" has one part and
            // "0 6 * * *|5|6" three, so both are dropped.
            ASSERT_EQ(profile->entries().size(), 2u);
            EXPECT_EQ(profile->entries()[0].first.expression(), "0 19 * * *");
            EXPECT_EQ(profile->entries()[0].second, 80);
            EXPECT_EQ(profile->entries()[1].second, 0);
            // Entries with one or three parts go silently; a schedule or level that does not
            // read is a warning.
            EXPECT_EQ(bench.capture->countOn("Bremlo", "Ambient light time profile entry"), 2);
            // Minute 61 lies outside the range 0 to 59 of a cron schedule. The warning quotes the
            // entry in full, so it can be found in the setting.
            EXPECT_EQ(bench.capture->count("'61 * * * *|10' skipped"), 1);
            EXPECT_EQ(bench.capture->count("'0 6 * * *|x' skipped"), 1);
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// The modules' kinds in the order the charge point controller holds them.
std::vector<std::string> moduleKinds(const cpc::Ambrel& cpc) {
    // Recognizes each module by its concrete type and keeps their order. A type not listed below
    // becomes "?", which no case expects, so a new module has to be added here before the order
    // can be tested with it.
    std::vector<std::string> kinds;
    for (const auto& module : cpc._basicModules) {
        const auto* m = module.get();
        if (dynamic_cast<const utils::Fendrix*>(m)) kinds.emplace_back("lights");
        else if (dynamic_cast<const utils::Hestvin*>(m)) kinds.emplace_back("cabinet serial");
        else if (dynamic_cast<const utils::ModbusServer*>(m)) kinds.emplace_back("modbus");
        else if (auto* output = dynamic_cast<const StateOutput*>(m))
            kinds.emplace_back(output->function() == domain::AuxRelayFunction::STATUS_CHARGING ? "output charging" : "output error");
        else if (dynamic_cast<const LowFrequencyLogController*>(m)) kinds.emplace_back("low-frequency log");
        else kinds.emplace_back("?");
    }
    return kinds;
}

// The order is fixed: lights, cabinet serial, Modbus server, state output, low-frequency log. A
// module that is not configured is left out without moving the others, and the log stands last in
// each case. Output 2 gives a state output for "StatusCharging" and "StatusError" only, in exactly
// this spelling.
TEST(Bremlo, BasicModulesComeInTheirOrderEachOnlyWhereConfigured) {
    struct Case {
        const char* name;
        Json values;
        std::vector<std::string> kinds;
    } cases[] = {
        {"nothing configured: the low-frequency log alone", {}, {"low-frequency log"}},
        {"lights of any type, also an empty one",
         {{"Dispenser/StatusLight/Type", ""}}, {"lights", "low-frequency log"}},
        {"output 2 for the charging state after the Modbus server",
         {{"Dispenser/Modbus/Enable", true}, {"System/IO/AT_528/Output2", "StatusCharging"}},
         {"modbus", "output charging", "low-frequency log"}},
        {"output 2 for another function: no state output",
         {{"System/IO/AT_528/Output2", "DoorSwitch"}}, {"low-frequency log"}},
        {"output 2 in other letter case: no state output",
         {{"System/IO/AT_528/Output2", "statuserror"}}, {"low-frequency log"}},
        {"everything on a Tw1 cabinet",
         {{"Device/Type", "tw1cabinet&charge"}, {"Dispenser/StatusLight/Type", "Pelk"}, {"Dispenser/Modbus/Enable", true},
          {"System/IO/AT_528/Output2", "StatusError"}},
         {"lights", "cabinet serial", "modbus", "output error", "low-frequency log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        ASSERT_NE(aux->chargePointController(), nullptr);
        // Compares the full list, so a module in the wrong place or one too many fails as well.
        EXPECT_EQ(moduleKinds(*aux->chargePointController()), c.kinds);
        aux.reset();
        bench.loop.runReady();
    }
}

// Two roots share one bench: the auxiliary root decides the level from the plug's state, and the
// control root switches output 2 of the main board. Each step is followed from the simulated plug
// through both roots to the board, so a step passes only when the state has arrived at one and the
// level at the other.
TEST(Bremlo, TheStateOutputDrivesOutputTwoOfTheMainBoardAtTheControlProcess) {
    struct Step {
        std::string state;
        bool on;
    };
    struct Case {
        const char* name;
        std::string function;
        std::vector<Step> steps;
    } cases[] = {
        {"charging: on while energy flows",
         "StatusCharging",
         {{PlugValues::S_CABLE_CHECK, false}, {PlugValues::S_PRECHARGE, true}, {PlugValues::S_CURRENT_DEMAND, true},
          {PlugValues::S_ERROR, false}, {PlugValues::S_READY, false}}},
        {"error: on while the plug is in an error state",
         "StatusError",
         {{PlugValues::S_CURRENT_DEMAND, false}, {PlugValues::S_ERROR, true}, {PlugValues::S_PERMANENT_ERROR, true},
          {PlugValues::S_READY, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench({{"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                             {"System/IO/AT_528/Output2", c.function}});
        init::Belcove auxInfo{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, auxInfo);
        ASSERT_NE(aux->stateOutput(), nullptr);
        // The plug records have to be in place before build(), which sets up the control root from
        // them. The first plug is also the base plug, and its address 0x10 is the one under which
        // the main board's IO is looked up below.
        bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10), plugRecord("Plug1", "CCS", 0x11)};
        bench.initInfo.basePlug = bench.initInfo.initializedPlugs[0];
        auto& root = bench.build();
        auto& board = *root.vornIOs().at(0x10);
        // The first level goes out once the charge point controller is ready.
        ASSERT_TRUE(bench.loop.runUntil([&] { return aux->stateOutput()->output().has_value(); }, 30.0));
        ASSERT_TRUE(bench.loop.runUntil([&] { return bench.capture->count("State output (main board output 2) off") == 1; }, 5.0));
        EXPECT_FALSE(board.output("OUTPUT_2"));
        auto& plug = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0")).simulation();
        // The energized states come in a running transaction: without one the plug is stopped.
        auto* cpc = aux->chargePointController();
        auto session = cpc->_sessions->createSession("Plug0", cpc->plugs.at("Plug0")->connectorId, "04A21F");
        // Marks the session as running before the first step, so the energized states are allowed
        // to stand long enough to be seen at the output.
        cpc->_sessions->changeStateFor(session, domain::Sessions::TRANSACTION_RUNNING);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.state);
            // Ends where the uptime begins, as that number differs from run to run.
            const std::string logLine = "Plug0: " + step.state + " (uptime ";
            // The state may have been logged before this step, so the count is taken first and
            // exactly one more line is expected afterwards.
            const int logged = bench.capture->countOn("LowFrequencyLogger", logLine);
            plug.setState("Plug0", step.state);
            // Plug state and board output change at different times, as the level still has to
            // travel to the control root. Both are therefore waited for together, and the values
            // are checked for null before they are read.
            ASSERT_TRUE(bench.loop.runUntil([&] {
                const auto pv = aux->chargePointController()->getPlugValues("Plug0");
                return pv && pv->genericControllerState == step.state && board.output("OUTPUT_2") == step.on;
            }, 5.0));
            EXPECT_EQ(bench.capture->countOn("LowFrequencyLogger", logLine), logged + 1);
        }
        // A change is sent once: as many switch lines as level changes (the first level included).
        int changes = 1;
        // Counts the switches the steps should cause. Charging runs off, on, on, off, off: the
        // first level plus two changes make 3. Error runs off, on, on, off and comes to 3 too.
        for (std::size_t i = 1; i < c.steps.size(); ++i) changes += c.steps[i].on != c.steps[i - 1].on;
        // The level before the first step is off, so a table that begins with "on" needs one
        // switch more. Both tables begin with "off" and add nothing here.
        changes += c.steps.front().on;
        bench.loop.advance(1.0);
        // The searched text stops after the "o", so it matches the lines for "on" and for "off".
        // The second that has passed gives a repeated line the time to show up.
        EXPECT_EQ(bench.capture->count("State output (main board output 2) o"), changes);
        EXPECT_EQ(bench.capture->countOn("LowFrequencyLogger", "Charge point ready (uptime "), 1);
        // The control root is taken down first and the loop run, then the auxiliary root in the
        // same way, so messages still queued between the two are worked off while the bench
        // exists.
        bench.root.reset();
        bench.loop.runReady();
        aux.reset();
        bench.loop.runReady();
    }
}

TEST(Bremlo, AStateOutputRecordWithoutAMainBoardIsAWarningAtTheControlProcess) {
    OstrivelBench bench;
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10)};
    bench.build();
    // Sent straight to the control root, without an auxiliary root. No base plug was set in
    // initInfo, unlike in the test before, so there is no main board to switch: the record ends in
    // a log line and leaves OUTPUT_2 of the existing boards off.
    bench.device.send(domain::StateOutputMsg{.on = true});
    ASSERT_TRUE(bench.loop.runUntil([&] { return bench.capture->count("State output on: no main board IO here") == 1; }, 5.0));
    for (const auto& [canId, board] : bench.root->vornIOs()) EXPECT_FALSE(board->output("OUTPUT_2"));
}

TEST(Bremlo,
     ModemKeysDecideTheModemControllerWhichTheInternetConnectionTakesAndTheModeTheDisplayCount) {
    // Either key alone is enough for a modem controller, as GPS needs the modem too. The display
    // count comes from the mode alone, and a missing or unlisted mode counts as one display.
    struct Case {
        const char* name;
        Json values;
        bool modem;
        int displays;
    } cases[] = {
        {"both off, no mode",
         {{"System/MobileBroadband/Enable", false}, {"System/Location/EnableGPS", false}},
         false,
         1},
        {"GPS only",
         {{"System/MobileBroadband/Enable", false}, {"System/Location/EnableGPS", true}},
         true,
         1},
        {"broadband only, two displays",
         {{"System/MobileBroadband/Enable", true},
          {"Dispenser/UI/UserInterfaceMode", "DoubleUserInterface"}},
         true,
         2},
        {"a mode the table does not list",
         {{"Dispenser/UI/UserInterfaceMode", "TripleUserInterface"}},
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        std::vector<domain::ModemStatusMsg> modemStates;
        // Registered before the root is built, so that the first state the modem reports is among
        // those collected.
        bench.device.registerHandler<domain::ModemStatusMsg>(
            [&](const auto& m) { modemStates.push_back(m); });
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        // Without a modem one line; with one, nothing is logged of it.
        EXPECT_EQ(
            bench.capture->countOn("SystemLogger", "!!! MobileBroadband is disabled in config"),
            c.modem ? 0 : 1);
        // Counts over all loggers, while the check before looks at "SystemLogger" only. Together
        // they show that the notice is the only line mentioning mobile broadband.
        EXPECT_EQ(bench.capture->count("MobileBroadband"), c.modem ? 0 : 1);
        EXPECT_EQ(bench.capture->count("Modem"), 0);
        EXPECT_EQ(aux->modemController() != nullptr, c.modem);
        ASSERT_NE(aux->internetConnection(), nullptr);
        // The same object in both places, or null in both when there is no modem. A second
        // controller for the same modem would fail here.
        EXPECT_EQ(aux->internetConnection()->modem(), aux->modemController());
        EXPECT_EQ(aux->nofDisplays(), c.displays);
        // The modem's state goes out (the simulated modem of dev mode is connected).
        bench.loop.advance(1.0);
        if (c.modem) {
            ASSERT_FALSE(modemStates.empty());
            // With GPS alone the modem runs but its broadband is reported as disabled. Keys that a
            // case does not set count as false.
            EXPECT_EQ(modemStates[0].state, c.values.value("System/MobileBroadband/Enable", false)
                                                ? "MODEM_STATE_CONNECTED"
                                                : "MODEM_STATE_DISABLED");
        } else {
            EXPECT_TRUE(modemStates.empty());
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// The takeover happens while the root is built and moves the files: afterwards an image is either
// still among the uploads or in use, not in both places. An LCD type leaves the upload where it
// is, and the flag for new images stays off.
TEST(Bremlo, AGraphicalUserInterfaceTakesTheUploadedImagesOverOtherDevicesLeaveThem) {
    struct Case {
        const char* name;
        const char* deviceType;
        bool upload;
        bool newImages;
    } cases[] = {
        {"graphical, an image uploaded", "tavish&charge 6", true, true},
        {"graphical, nothing uploaded", "tavish&charge 6", false, false},
        {"LCD, an image uploaded", "drevis&charge", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(Json{{"Device/Type", c.deviceType}});
        const auto root = bench.configPath().parent_path();
        const auto uploaded = root / "data/uploads/images/Promotion/summer.png";
        if (c.upload) {
            // Has to be written before the root is built, since the uploads are looked through
            // during the assembly. The directories do not exist yet in the bench's tree.
            std::filesystem::create_directories(uploaded.parent_path());
            framework::writeFileAtomic(uploaded, "png");
        }
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->environment().statistics->newImagesAvailable, c.newImages);
        EXPECT_EQ(std::filesystem::exists(root / "data/images/Promotion/summer.png"), c.newImages);
        // The upload is gone only where it was taken over; in the LCD case it is still there.
        EXPECT_EQ(std::filesystem::exists(uploaded), c.upload && !c.newImages);
        aux.reset();
        bench.loop.runReady();
    }
}

// The web interface's removal of the displays' images reaches the auxiliary root: the images
// of the kind it names go, taken over and still uploaded; other files and the other kind stay.
TEST(Bremlo, TheWebInterfacesImageRemovalRemovesTheImagesOfTheKindItNames) {
    OstrivelBench bench(Json{{"Device/Type", "tavish&charge 6"}});
    const auto root = bench.configPath().parent_path();
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = buildAux(bench, info);
    const std::filesystem::path files[] = {"data/images/WhiteLabel/brand.png", "data/uploads/images/WhiteLabel/next.svg",
                                           "data/images/WhiteLabel/notes.txt", "data/images/Promotion/summer.png",
                                           "data/uploads/images/Promotion/winter.jpg"};
    // Written after the root was built, so the takeover at the start does not move the two
    // uploaded ones. They are still uploads when the removal arrives.
    for (const auto& file : files) {
        std::filesystem::create_directories((root / file).parent_path());
        framework::writeFileAtomic(root / file, "image");
    }
    // Only brand.png counts: notes.txt is no image, next.svg is still an upload, and the rest
    // belongs to the other kind.
    ASSERT_EQ(aux->imageResources()->images(ReadResourceServer::WHITE_LABEL), std::vector<std::string>{"brand.png"});
    const auto there = [&] {
        // Keeps the order of the file table, so the lists below have to name the remaining files
        // in that order.
        std::vector<std::string> left;
        for (const auto& file : files)
            if (std::filesystem::exists(root / file)) left.push_back(file.string());
        return left;
    };
    bench.device.send(domain::ClearCustomImages{.clearWhiteLabelImages = true});
    // Gives the removal at most 100 steps of 0.01 s and stops as soon as a file is gone. Without
    // the limit a removal that does not happen would hang the test instead of failing it.
    for (int i = 0; i < 100 && there().size() == std::size(files); ++i) bench.loop.advance(0.01);
    EXPECT_EQ(there(), (std::vector<std::string>{"data/images/WhiteLabel/notes.txt", "data/images/Promotion/summer.png",
                                                 "data/uploads/images/Promotion/winter.jpg"}));
    EXPECT_TRUE(aux->imageResources()->images(ReadResourceServer::WHITE_LABEL).empty());
    bench.device.send(domain::ClearCustomImages{.clearPromotionImages = true});
    // Three files were left by the first removal, so this waits for the second to take one away.
    // Only notes.txt may remain, since it is no image of either kind.
    for (int i = 0; i < 100 && there().size() == 3; ++i) bench.loop.advance(0.01);
    EXPECT_EQ(there(), (std::vector<std::string>{"data/images/WhiteLabel/notes.txt"}));
    aux.reset();
    bench.loop.runReady();
}

// The web interface checks a changed port against every listener of the auxiliary process,
// the display pages with one port per display.
TEST(Bremlo, TheWebInterfaceKnowsEveryListenerPortOfTheProcess) {
    // The span is the number of ports in a row that a setting occupies. Two displays make the
    // display page setting cover two ports, so a changed port has to keep clear of the second one
    // as well.
    for (const auto& [mode, pages] : {std::pair{"DoubleUserInterface", 2}, std::pair{"SingleUserInterface", 1}}) {
        SCOPED_TRACE(mode);
        OstrivelBench bench(Json{{"Device/Type", "tavish&charge 6"}, {"Dispenser/UI/UserInterfaceMode", mode}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = buildAux(bench, info);
        std::vector<std::pair<std::string, int>> listeners;
        for (const auto& listener : aux->webInterface()->listenerPorts()) listeners.emplace_back(listener.key, listener.span);
        // REST and Modbus are listed although this configuration does not switch them on, so a
        // port chosen now does not collide when they are enabled later.
        EXPECT_EQ(listeners, (std::vector<std::pair<std::string, int>>{{"System/WebInterface/Port", 1},
                                                                       {"Dispenser/UI/DisplayPagePort", pages},
                                                                       {"System/REST/Port", 1},
                                                                       {"Dispenser/Modbus/Port", 1},
                                                                       {"ControlHub/Port", 1}}));
        aux.reset();
        bench.loop.runReady();
    }
}

// Follows a reading from the simulated sensor through its reader to the light level. Without the
// sensor the control still exists but has no level, which differs from a level of 0.
TEST(Bremlo, TheLightSensorsReaderRunsWhereTheSensorWasFoundAndFeedsTheSensorControl) {
    for (const bool found : {true, false}) {
        SCOPED_TRACE(found ? "sensor found" : "no sensor");
        OstrivelBench bench(Json{{"Dispenser/AmbientLight/Enable", true},
                             {"Dispenser/AmbientLight/Mode", "AmbientLightSensor"},
                             {"Dispenser/AmbientLight/LightSensorThreshold", 2000}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        if (found)
            info.foundI2cDevices.push_back(
                {.address = "0x29", .type = "LTR329ALS01", .isWorking = true});
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->lightSensor() != nullptr, found);
        // Time for the reader to take at least one reading and for the control to work out a level
        // from it.
        bench.loop.advance(2.0);
        if (found) {
            // The simulated sensor's daylight reading: 1024 counts visible, 256 infrared.
            ASSERT_TRUE(aux->lightSensor()->lastReading());
            EXPECT_EQ(aux->lightSensor()->lastReading()->channel0, 1024);
            EXPECT_EQ(aux->lightSensor()->lastReading()->channel1, 256);
            EXPECT_EQ(aux->ambientLight()->level(), 100);
        } else {
            EXPECT_FALSE(aux->ambientLight()->level());
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// A driver needs both the switch and the chip among the found devices. With the switch on and no
// chip the root starts all the same and logs the missing chip once; with the switch off nothing is
// logged and the chip's outputs stay untouched.
TEST(Bremlo, ThePwmSwitchStartsTheRetractorLockOutputsOnTheBoardsPwmChip) {
    const init::I2cDevice chip{.address = "0x40", .type = "PCA9685", .isWorking = true};
    struct Case {
        const char* name;
        bool enabled;
        bool chipFound;
        std::size_t drivers;
    } cases[] = {
        {"enabled, chip found", true, true, 1},
        {"disabled, chip found", false, true, 0},
        {"enabled, no chip", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(Json{{"System/PWM/Enable", c.enabled},
                             {"System/PWM/Output3/Source", "RetractorLock"},
                             {"System/PWM/Output3/DutyCycle", 60},
                             {"System/PWM/Output1/Source", "DiodeOutput0"}});
        init::Belcove info{init::MainBoardType::BASE, 1};
        if (c.chipFound) info.foundI2cDevices.push_back(chip);
        auto aux = buildAux(bench, info);
        ASSERT_EQ(aux->pwmDrivers().size(), c.drivers);
        EXPECT_EQ(bench.capture->count("I2C device PCA9685 not found"),
                  c.enabled && !c.chipFound ? 1 : 0);
        // Lets the driver write its outputs before the chip's registers are read back.
        bench.loop.advance(0.1);
        // Channel 3 switches on at count 0 and off at 60 % of the period.
        const auto registers =
            aux->simulatedBus()->transfer(0x40, std::vector<std::uint8_t>{0x06 + 4 * 3}, 4);
        // Reading from address 0x40 succeeds only where the chip was found, as the simulated bus
        // has no device there otherwise.
        ASSERT_EQ(registers.ok(), c.chipFound);
        // Each channel of the PCA9685 has four registers from 0x06 on, so channel 3 starts at
        // 0x12: the on count, then the off count, low byte first. 60 % of 4096 counts is 2457.6,
        // rounded to 2458 = 0x099A, which gives the bytes 0x9A and 0x09. An untouched channel
        // reads as four zeros in the simulation.
        const std::vector<std::uint8_t> expected =
            c.drivers ? std::vector<std::uint8_t>{0, 0, 0x9A, 0x09} : std::vector<std::uint8_t>(4, 0);
        if (c.chipFound) {
            EXPECT_EQ(registers.data, expected);
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// The hub runs here if the layout is AllInOne or its switch is on; either alone is enough, as the
// first two cases show. The router configuration follows the VDV 261 switch.
TEST(Bremlo, TheHubRunsHereInTheAllInOneLayoutOrWhenEnabledAndVdv261ConfiguresTheVehicleRouter) {
    struct Case {
        const char* name;
        Json values;
        bool hub;
        bool router;
    } cases[] = {
        {"all-in-one, hub switch off", {{"ControlHub/SystemLayout", "AllInOne"}, {"ControlHub/Enable", false}}, true, false},
        {"distributed, hub switch on", {{"ControlHub/SystemLayout", "Distributed"}, {"ControlHub/Enable", true}}, true, false},
        {"distributed, hub switch off, VDV 261",
         {{"ControlHub/SystemLayout", "Distributed"}, {"ControlHub/Enable", false}, {"Dispenser/Plugs/VDV261/Enable", true}},
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        const auto root = bench.configPath().parent_path();
        init::Belcove info{init::MainBoardType::BASE, 1};
        // The router needs a plug with a network interface to announce the prefix on. The name
        // "qca0" comes back in the written radvd.conf, so the record must be in info before the
        // root is built.
        auto ccs = std::make_shared<domain::PelkPlugData>();
        ccs->name = "Plug0";
        ccs->plugType = "CCS";
        ccs->qcaInterface = "qca0";
        info.initializedPlugs.push_back(ccs);
        auto aux = buildAux(bench, info);
        EXPECT_EQ(aux->hubServer() != nullptr, c.hub);
        EXPECT_EQ(aux->ipv6RouterConfigurator() != nullptr, c.router);
        // Lets work queued by the assembly finish before the files are looked at.
        bench.loop.runReady();
        const auto radvd = framework::readFile(root / "etc/radvd.conf");
        // The file must be missing where VDV 261 is off, and present where it is on. The check is
        // fatal because the text is read through this optional below.
        ASSERT_EQ(radvd.has_value(), c.router);
        if (c.router) {
            EXPECT_NE(radvd->find("interface qca0\n"), std::string::npos) << *radvd;
            // The serial's prefix, fixed: the vehicles' addresses derive from it.
            EXPECT_NE(radvd->find("prefix fd07:b4b1:9223:1::/64"), std::string::npos) << *radvd;
            // Announcing a prefix is only half of a router: the kernel settings that go with it
            // are written to a file of their own, also below the bench's directory.
            EXPECT_TRUE(std::filesystem::exists(root / "etc/sysctl.d/90-vdv261-forwarding.conf"));
        }
        aux.reset();
        bench.loop.runReady();
    }
}

}  // namespace
