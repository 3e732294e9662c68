// The dev charger's power side through the real launcher: the control process's power stack on
// the simulated power units passes its self check, and a card session at Plug0 charges from the
// simulated modules (the plug measures what the stack delivers, the energy grows on the meter
// values). Every wait is on something the charger or the central system reports.

#include "system/CentralSystemTest.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using system_tests::DevCharger;
using system_tests::plugFigures;
using system_tests::waitFor;

namespace {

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

class DevPowerStack : public system_tests::CentralSystemTest {
  protected:
    DevPowerStack() : CentralSystemTest("power") {}

    std::string logs() {
        std::string out;
        std::error_code none;  // no logs yet before the processes have started
        for (const auto& entry : std::filesystem::directory_iterator(charger_.root() / "var/log/charger", none))
            out += readFile(entry.path());
        return out;
    }

    // Waits until Plug0 charges above `watts` (at what the stack delivers); the last status.
    std::string waitForChargingAbove(double watts) {
        std::string status;
        EXPECT_TRUE(waitFor([&] {
            status = charger_.ctl({"status"}).output;
            const auto figures = system_tests::plugFigures(status, "Plug0");
            return figures && figures->second > watts;
        }, 60s)) << status << output();
        return status;
    }
};

TEST_F(DevPowerStack, ACardSessionChargesFromTheSimulatedPowerModules) {
    start();
    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();

    // The plug charges at what the stack delivers into the simulated vehicle: above 10 kW, and
    // not the fixed power of a plug without a power source.
    const std::string status = waitForChargingAbove(10000.0);
    const auto figures = system_tests::plugFigures(status, "Plug0");
    ASSERT_TRUE(figures) << status;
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

    // The shipped default's feature flag reached the processes (the dev seed names none).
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

// The web interface's voltage check (as debug) on the running charger: the control hub checks
// its power stack through a test profile, ends within its bound with the stack's result in the
// logs (the summary in the warning log the Debug page shows), and a session after it charges.
TEST_F(DevPowerStack, AVoltageCheckEndsWithItsResultAndTheNextSessionCharges) {
    const std::string password = "voltage-check-pw";
    charger_.storeWebAccounts(password);
    start();
    // The stack's own self check is over: both units in service and back in IDLE (once at the
    // start, once after the self check's profile let them go).
    ASSERT_TRUE(waitFor([&] {
        const std::string log = logs();
        std::size_t idle = 0;
        for (auto at = log.find("State is IDLE (target state: IDLE)"); at != std::string::npos;
             at = log.find("State is IDLE (target state: IDLE)", at + 1))
            ++idle;
        return log.find("Self check successful.") != std::string::npos && idle >= 4;
    }, 90s)) << output();
    const auto post = charger_.web("/control", {"-u", "debug:" + password, "-d", "voltageCheckVelkar=1"});
    EXPECT_EQ(post.status, 303) << post.body;
    ASSERT_TRUE(waitFor([&] { return logs().find("Voltage check ended: ") != std::string::npos; }, 70s))
        << logs();
    const auto log = logs();
    EXPECT_NE(log.find("Voltage check ended: 1 of 1 power stack(s) passed"), std::string::npos) << log;
    EXPECT_NE(log.find("Voltage check of power stack "), std::string::npos) << log;
    EXPECT_NE(readFile(charger_.root() / "var/log/charger/WarningLog.log").find("Voltage check ended: "),
              std::string::npos);

    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    waitForChargingAbove(10000.0);
    EXPECT_TRUE(calls("StopTransaction").empty()) << output();
    ASSERT_EQ(charger_.ctl({"ev", "plug-out", "Plug0"}).exitCode, 0);
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
}

// A flag the launcher's environment names wins over the configuration: switched off there, the
// configured flag stays off in every process.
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
