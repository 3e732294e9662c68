// The dev charger's power side through the real launcher: the control process's power stack on
// the simulated power units passes its self check, and a card session at Plug0 charges from the
// simulated modules (the plug measures what the stack delivers, the energy grows on the meter
// values). Every wait is on something the charger or the central system reports.

#include "system/DevCharger.hpp"

#include "net_ocppws/NodePeer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using system_tests::DevCharger;
using system_tests::waitFor;

namespace {

// "Plug0: S_CURRENT_DEMAND (...), 123.4 Wh, 45678.9 W" -> (Wh, W) of the plug's status line.
std::optional<std::pair<double, double>> plugFigures(const std::string& status, const std::string& plug) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(plug + ": ", 0) != 0) continue;
        const auto wh = line.rfind(" Wh, ");
        const auto comma = wh == std::string::npos ? wh : line.rfind(", ", wh - 1);
        if (comma == std::string::npos || !line.ends_with(" W")) return std::nullopt;
        try {
            return std::make_pair(std::stod(line.substr(comma + 2, wh - comma - 2)),
                                  std::stod(line.substr(wh + 5, line.size() - wh - 7)));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The energy register of a MeterValues call's first sample; none without one.
std::optional<double> energyOf(const nlohmann::json& meterValues) {
    for (const auto& sample : meterValues.value("meterValue", nlohmann::json::array()))
        for (const auto& value : sample.value("sampledValue", nlohmann::json::array()))
            if (value.value("measurand", "Energy.Active.Import.Register") == "Energy.Active.Import.Register")
                return std::stod(value.value("value", "0"));
    return std::nullopt;
}

class DevPowerStack : public ::testing::Test {
  protected:
    DevPowerStack() : cs_("ocpp/central_system.js", {{"port", 0}}), charger_("power") {}

    std::vector<nlohmann::json> calls(const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& e : cs_.events("call"))
            if (e["method"] == method) out.push_back(e["params"]);
        return out;
    }
    bool waitForCalls(const std::string& method, std::size_t n, std::chrono::milliseconds limit = 30s) {
        return waitFor([&] { return calls(method).size() >= n; }, limit);
    }
    std::string logs() {
        std::string out;
        for (const auto& entry : std::filesystem::directory_iterator(charger_.root() / "var/log/charger"))
            out += readFile(entry.path());
        return out;
    }
    std::string output() { return cs_.process().output() + "\n--- charger ---\n" + charger_.console(); }

    net::testing::NodePeer cs_;
    DevCharger charger_;
};

TEST_F(DevPowerStack, ACardSessionChargesFromTheSimulatedPowerModules) {
    charger_.start({"--central-system", "ws://127.0.0.1:" + std::to_string(cs_.port()) + "/ocpp"});
    ASSERT_TRUE(waitForCalls("BootNotification", 1, 60s)) << output();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& status : calls("StatusNotification"))
            if (status["connectorId"] == 0) return true;
        return false;
    }, 30s)) << output();
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_READY")) << charger_.ctl({"status"}).output << output();
    ASSERT_EQ(charger_.ctl({"ev", "plug-in", "Plug0"}).exitCode, 0);
    ASSERT_TRUE(charger_.waitForStatus("session")) << charger_.ctl({"status"}).output;
    ASSERT_EQ(charger_.ctl({"card", "0", "04A1B2C3"}).exitCode, 0);
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();

    // The plug charges at what the stack delivers into the simulated vehicle: above 10 kW, and
    // not the fixed power of a plug without a power source.
    std::string status;
    ASSERT_TRUE(waitFor([&] {
        status = charger_.ctl({"status"}).output;
        const auto figures = plugFigures(status, "Plug0");
        return figures && figures->second > 10000.0;
    }, 60s)) << status << output();
    const auto figures = plugFigures(status, "Plug0");
    EXPECT_NE(figures->second, 50000.0) << status;
    // The stack's self check passed on the simulated modules; the hub routed a unit to Plug0.
    const auto log = logs();
    EXPECT_EQ(log.find("Something went wrong during self-check."), std::string::npos) << log;
    EXPECT_NE(log.find("Assign the following new DCOuts"), std::string::npos) << log;

    // The energy on the meter values grows.
    ASSERT_TRUE(waitFor([&] {
        std::optional<double> first;
        for (const auto& values : calls("MeterValues")) {
            const auto energy = energyOf(values);
            if (!energy) continue;
            if (!first) first = energy;
            else if (*energy > *first) return true;
        }
        return false;
    }, 60s)) << output();

    // The seed's feature flag reached the processes.
    const auto console = charger_.console();
    EXPECT_NE(console.find("Feature flag ENABLE_CCS_EXTERNAL_PAYMENT switched on by the configuration"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Enabled Flags: ENABLE_CCS_EXTERNAL_PAYMENT"), std::string::npos) << console;

    ASSERT_EQ(charger_.ctl({"ev", "plug-out", "Plug0"}).exitCode, 0);
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    EXPECT_GT(calls("StopTransaction")[0].value("meterStop", 0), calls("StartTransaction")[0].value("meterStart", 0));
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// A flag the launcher's environment names wins over the configuration: switched off there, the
// seed's flag stays off in every process.
TEST(DevFeatureFlags, TheEnvironmentOfTheLauncherWinsOverTheStoredFlag) {
    ::setenv("FEATURE_ENABLE_CCS_EXTERNAL_PAYMENT", "0", 1);
    DevCharger charger("flags");
    charger.start();
    ::unsetenv("FEATURE_ENABLE_CCS_EXTERNAL_PAYMENT");
    ASSERT_TRUE(charger.waitForConsole("Enabled Flags:", 60s)) << charger.console();
    const auto console = charger.console();
    EXPECT_EQ(console.find("switched on by the configuration"), std::string::npos) << console;
    EXPECT_NE(console.find("ENABLE_CCS_EXTERNAL_PAYMENT: False"), std::string::npos) << console;
    EXPECT_EQ(charger.interrupt(), 0) << charger.console();
}

}  // namespace
