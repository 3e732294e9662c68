// Two dev devices on one machine in the distributed layout: a power cabinet launcher whose
// control hub listens on loopback, and a charge box (dispenser) launcher whose consumers boot at
// that hub. The cabinet is killed hard and started again on the same root.

#include "system/DevCharger.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system_tests::DevCharger;

namespace {

constexpr const char* DISPENSER_SERIAL = "90000001";

// The cabinet: hub on, its power stack on two simulated units, the web interface off the
// dispenser's port.
nlohmann::json cabinetSeed() {
    return {{"Device/Serial", "90000002"},
            {"Device/Type", "tavish6&charge"},
            {"ControlHub/Enable", true},
            {"ControlHub/SystemLayout", "Distributed"},
            {"System/ControlHubAddress", "127.0.0.1"},
            {"System/WebInterface/Port", 8180},
            {"System/Syslog/Enable", false},
            {"PowerStage/ConfiguredPowerUnits", {"PowerUnit0", "PowerUnit1"}},
            {"PowerStage/PowerUnit0/Type", "INFY_BEG"},
            {"PowerStage/PowerUnit0/ControllerCanId", 1},
            {"PowerStage/PowerUnit0/ModuleAddresses", {1, 2}},
            {"PowerStage/PowerUnit0/MaxPowerPerModule", 30000},
            {"PowerStage/PowerUnit1/Type", "INFY_BEG"},
            {"PowerStage/PowerUnit1/ControllerCanId", 2},
            {"PowerStage/PowerUnit1/ModuleAddresses", {3, 4}},
            {"PowerStage/PowerUnit1/MaxPowerPerModule", 30000},
            // Cabinet outputs 0 and 1 feed the dispenser's plugs through its inlets.
            {"ControlHub/Connection/Output0/ConsumerSerial", DISPENSER_SERIAL},
            {"ControlHub/Connection/Output0/ConsumerPlug", "Plug0"},
            {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut0"},
            {"ControlHub/Connection/Output1/ConsumerSerial", DISPENSER_SERIAL},
            {"ControlHub/Connection/Output1/ConsumerPlug", "Plug1"},
            {"ControlHub/Connection/Output1/ConsumerInlet", "DCOut1"}};
}

// The dev charge box's seed, moved to the distributed layout with the hub at the cabinet; no
// power stack of its own.
nlohmann::json dispenserSeed() {
    std::ifstream in(CHARGER_SOURCE_DIR "/data/dev/chargebox.json");
    auto seed = nlohmann::json::parse(in);
    seed["ControlHub/SystemLayout"] = "Distributed";
    seed["System/ControlHubAddress"] = "127.0.0.1";
    seed["PowerStage/ConfiguredPowerUnits"] = nlohmann::json::array();
    seed["OCPP/Enable"] = false;
    return seed;
}

fs::path writeSeed(const DevCharger& device, const nlohmann::json& seed) {
    const fs::path file = device.root().string() + ".seed.json";
    std::ofstream(file) << seed.dump(4);
    return file;
}

}  // namespace

TEST(DistributedLayout, TheDispensersConsumersBootAtTheCabinetsHubAndAgainAfterTheCabinetWasKilled) {
    DevCharger cabinet("cabinet");
    DevCharger dispenser("dispenser");
    const auto cabinetSeedFile = writeSeed(cabinet, cabinetSeed());
    const auto dispenserSeedFile = writeSeed(dispenser, dispenserSeed());
    const std::vector<std::string> cabinetArgs{"--device", "powercabinet", "--seed", cabinetSeedFile.string()};
    const std::string plug0 = std::string("Added service ") + DISPENSER_SERIAL + "-Plug0 provided by client " + DISPENSER_SERIAL;
    const std::string plug1 = std::string("Added service ") + DISPENSER_SERIAL + "-Plug1 provided by client " + DISPENSER_SERIAL;

    cabinet.start(cabinetArgs);
    ASSERT_TRUE(cabinet.waitForConsole("Listening on 127.0.0.1:8760")) << cabinet.console();
    dispenser.start({"--seed", dispenserSeedFile.string()});
    ASSERT_TRUE(cabinet.waitForConsole(plug0)) << cabinet.console() << dispenser.console();
    ASSERT_TRUE(cabinet.waitForConsole(plug1)) << cabinet.console();
    ASSERT_TRUE(dispenser.waitForConsole("Connected to the control hub at 127.0.0.1:8760 as 90000001")) << dispenser.console();
    ASSERT_TRUE(dispenser.waitForConsole("Auxiliary process started")) << dispenser.console();

    // kill -9 of the whole cabinet (launcher and its process).
    ::kill(-cabinet.pid(), SIGKILL);
    ASSERT_TRUE(cabinet.waitExit(10s).has_value());
    ASSERT_TRUE(dispenser.waitForConsole("Websocket connection to ControlHub lost.")) << dispenser.console();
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
