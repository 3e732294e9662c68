// Two dev devices on one machine in the distributed layout: a power cabinet launcher whose
// control hub listens on loopback, and a charge box (dispenser) launcher whose consumers boot at
// that hub. A simulated vehicle at the dispenser charges from the cabinet's power stack; the
// cabinet is killed hard mid-charge and started again on the same root.

#include "system/DevCharger.hpp"
#include "system/DevSeed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

constexpr const char* DISPENSER_SERIAL = "90000001";

// The cabinet: hub on, its power stack on the dev seed's two simulated units.
nlohmann::ordered_json cabinetSeed() {
    nlohmann::ordered_json seed = {
        {"Device/Serial", "90000002"},
        {"Device/Type", "tavish6&charge"},
        {"ControlHub/Enable", true},
        {"ControlHub/SystemLayout", "Distributed"},
        {"System/ControlHubAddress", "127.0.0.1"},
        {"System/Syslog/Enable", false},
        // Cabinet outputs 0 and 1 feed the dispenser's plugs through its inlets.
        {"ControlHub/Connection/Output0/ConsumerSerial", DISPENSER_SERIAL},
        {"ControlHub/Connection/Output0/ConsumerPlug", "Plug0"},
        {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut0"},
        {"ControlHub/Connection/Output1/ConsumerSerial", DISPENSER_SERIAL},
        {"ControlHub/Connection/Output1/ConsumerPlug", "Plug1"},
        {"ControlHub/Connection/Output1/ConsumerInlet", "DCOut1"}};
    seed.update(system_tests::devPowerStage());
    return seed;
}

// The dev charge box's seed, moved to the distributed layout with the hub (and the power-flow
// link) at the cabinet's ports; no power stack of its own.
nlohmann::ordered_json dispenserSeed(const DevCharger& cabinet) {
    auto seed = system_tests::devSeed();
    seed["ControlHub/Port"] = cabinet.port("ControlHub/Port");
    seed["ControlHub/PowerFlowPort"] = cabinet.port("ControlHub/PowerFlowPort");
    seed["ControlHub/SystemLayout"] = "Distributed";
    seed["System/ControlHubAddress"] = "127.0.0.1";
    seed["PowerStage/ConfiguredPowerUnits"] = nlohmann::ordered_json::array();
    seed["OCPP/Enable"] = false;
    // No central system: a plugged-in vehicle charges without authorization.
    seed["Dispenser/Auth/AuthorizationMaster"] = "NO_AUTH";
    return seed;
}

fs::path writeSeed(const DevCharger& device, const nlohmann::ordered_json& seed) {
    const fs::path file = device.seedFile();
    std::ofstream(file) << seed.dump(4);
    return file;
}

// What charger-ctl status shows of a plug: its state, energy (Wh) and power (W).
struct PlugStatus {
    std::string state;
    double energy = -1.0;
    double power = -1.0;
};

PlugStatus plugStatus(const DevCharger& device, const std::string& plug) {
    const std::string output = device.ctl({"status"}).output;
    // "<plug>: <state> (<controller state>), <energy> Wh, <power> W"
    const auto start = output.find(plug + ": ");
    if (start == std::string::npos) return {};
    std::istringstream line(output.substr(start + plug.size() + 2, output.find('\n', start) - start));
    PlugStatus status;
    std::string controller, unit;
    if (!(line >> status.state >> controller >> status.energy >> unit >> status.power)) return {};
    return status;
}

// The cabinet runs on a controller board: the hub's distributed table of that board puts unit n
// behind cabinet output n.
void writeControllerBoardHardware(const DevCharger& device) {
    std::ifstream in(CHARGER_SOURCE_DIR "/data/dev/hardware.json");
    auto hardware = nlohmann::json::parse(in);
    hardware["board"]["type"] = "CONTROLLER";
    fs::create_directories(device.root() / "etc/charger");
    std::ofstream(device.root() / "etc/charger/hardware.json") << hardware.dump(4);
}

}  // namespace

TEST(DistributedLayout, ADispenserSessionDrawsFromTheCabinetsStackAndTheConsumersBootAgainAfterTheCabinetWasKilled) {
    DevCharger cabinet("cabinet");
    DevCharger dispenser("dispenser");
    const auto cabinetSeedFile = writeSeed(cabinet, cabinetSeed());
    writeControllerBoardHardware(cabinet);
    const auto dispenserSeedFile = writeSeed(dispenser, dispenserSeed(cabinet));
    const std::vector<std::string> cabinetArgs{"--device", "powercabinet", "--seed", cabinetSeedFile.string()};
    const std::string plug0 = std::string("Added service ") + DISPENSER_SERIAL + "-Plug0 provided by client " + DISPENSER_SERIAL;
    const std::string plug1 = std::string("Added service ") + DISPENSER_SERIAL + "-Plug1 provided by client " + DISPENSER_SERIAL;

    cabinet.start(cabinetArgs);
    const std::string hub = "127.0.0.1:" + std::to_string(cabinet.port("ControlHub/Port"));
    ASSERT_TRUE(cabinet.waitForConsole("Listening on " + hub)) << cabinet.console();
    dispenser.start({"--seed", dispenserSeedFile.string()});
    ASSERT_TRUE(cabinet.waitForConsole(plug0)) << cabinet.console() << dispenser.console();
    ASSERT_TRUE(cabinet.waitForConsole(plug1)) << cabinet.console();
    ASSERT_TRUE(dispenser.waitForConsole("Connected to the control hub at " + hub + " as 90000001")) << dispenser.console();
    ASSERT_TRUE(dispenser.waitForConsole("Auxiliary process started")) << dispenser.console();

    // Plug0 is READY once the hub has a route from a unit through both matrices to it.
    ASSERT_TRUE(dispenser.waitForConsole(std::string(DISPENSER_SERIAL) + "-Plug0: service state READY", 60s))
        << cabinet.console() << dispenser.console();
    // A vehicle at Plug0 asks for 50 kW at up to 420 V: the cabinet's stack charges the vehicle
    // battery (390 V) behind cabinet output 0 with what its units give (up to about 119 A), and
    // the plug measures what the stack reports.
    auto plugIn = dispenser.ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    PlugStatus charging;
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            charging = plugStatus(dispenser, "Plug0");
            return charging.power > 20000.0;
        },
        60s))
        << dispenser.ctl({"status"}).output << cabinet.console() << dispenser.console();
    EXPECT_EQ(charging.state, "S_CURRENT_DEMAND");
    EXPECT_LT(charging.power, 50000.0);
    EXPECT_TRUE(system_tests::waitFor([&] { return plugStatus(dispenser, "Plug0").energy > charging.energy + 1.0; }, 10s))
        << dispenser.ctl({"status"}).output;
    EXPECT_EQ(plugStatus(dispenser, "Plug1").power, 0.0);

    // kill -9 of the whole cabinet (launcher and its process) mid-charge.
    ::kill(-cabinet.pid(), SIGKILL);
    ASSERT_TRUE(cabinet.waitExit(10s).has_value());
    ASSERT_TRUE(dispenser.waitForConsole("Websocket connection to ControlHub lost.")) << dispenser.console();
    // The charge ends: no power comes any more.
    EXPECT_TRUE(dispenser.waitForConsole("Plug0: the vehicle stops charging")) << dispenser.console();
    EXPECT_TRUE(system_tests::waitFor([&] { return plugStatus(dispenser, "Plug0").power == 0.0; }, 10s))
        << dispenser.ctl({"status"}).output;
    for (const char* plug : {"Plug0", "Plug1"})
        EXPECT_TRUE(dispenser.waitForConsole(std::string(DISPENSER_SERIAL) + "-" + plug + ": service state FAULT"))
            << dispenser.console();

    // The cabinet is back on its root (the store kept, no new seed): the consumers boot again.
    cabinet.start(cabinetArgs);
    ASSERT_TRUE(cabinet.waitForConsole(plug0, 40s)) << cabinet.consoleOfThisStart() << dispenser.consoleOfThisStart();
    ASSERT_TRUE(cabinet.waitForConsole(plug1)) << cabinet.consoleOfThisStart();
    EXPECT_EQ(cabinet.console().find("Configuration seeded from"), cabinet.console().rfind("Configuration seeded from"));

    // The dispenser rode the outage out: it stops cleanly, as does the cabinet.
    EXPECT_EQ(dispenser.interrupt(), 0) << dispenser.console();
    EXPECT_EQ(cabinet.interrupt(), 0) << cabinet.consoleOfThisStart();
}
