// A charging session on a plug whose energy a "HerholdtMid" calibration-law meter measures,
// against a real central system (ocpp-rpc, strict mode), with the real charge point controller,
// the meter's controller and the simulated plugs, on the virtual clock. The test writes the
// meter's registers (its polling client is never started).

#include "tests/ocpp16_controller/ChargerHarness.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/Sessions.hpp"
#include "energymetering/meters/HerholdtMidControl.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "utils/modbus/client/Wendrik.hpp"

#include <gtest/gtest.h>

namespace ocpp::testing {
namespace {

using domain::PlugValues;

class MidMeterSession : public ::testing::Test {
  protected:
    MidMeterSession() {
        h.publishInterval = 1.0;
        h.set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 30);
        h.set("OCPP/ConfigurationParameters/StopTxnSampledData",
              "Energy.Active.Import.Register,Power.Active.Import");
        h.set("OCPP/ConfigurationParameters/MeterValuesSampledData",
              "Energy.Active.Import.Register,Power.Active.Import");
        cpc::MidMap meters;
        meters.insert_or_assign("Plug1", control);
        h.components.midMap = meters;
        meter(12000.0, 11000.0);
    }
    // The meter's energy register (Wh) and power (W); none: the meter gives no reading.
    void meter(nlohmann::json energy, nlohmann::json power) {
        hub->registersData().activeEnergyImportedTotal->value = std::move(energy);
        hub->registersData().activePowerSum->value = std::move(power);
    }
    void startCharging(std::size_t starts) {
        h.sim->plugIn("Plug1");
        h.advance(3.0);
        h.swipe("04A21F", "Plug1");
        ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == starts; }, 20))
            << h.output();
    }
    // The sampled value of `measurand` in a MeterValues or StopTransaction record, "" when none.
    static std::string sampled(const nlohmann::json& values, const std::string& measurand) {
        for (const auto& v : values)
            if (v.value("measurand", "") == measurand) return v["value"].get<std::string>();
        return {};
    }

    ChargerHarness h;
    std::shared_ptr<energymetering::Pirrow> hub = std::make_shared<energymetering::Pirrow>();
    std::shared_ptr<utils::Wendrik> client =
        std::make_shared<utils::Wendrik>(h.loop, hub, "127.0.0.1", 1502, 1);
    std::shared_ptr<energymetering::HerholdtMidControl> control =
        std::make_shared<energymetering::HerholdtMidControl>("Plug1", client, hub);
};

// The plug's MeterValues carry the meter's power and register, not the charge controller's (its
// vehicle draws 50 kW). The meter falls silent from mid-charge to the stop: the StopTransaction
// bills the register of its last reading, and the plug's next session starts on the meter.
TEST_F(MidMeterSession, TheMetersReadingsGoOutAndASilentMeterBillsItsLastReading) {
    h.startCentralSystem({{"firstTransactionId", 4711}});
    h.boot();
    startCharging(1);
    EXPECT_EQ(h.calls("StartTransaction")[0]["meterStart"], 12000);
    // The sample of the start, then the periodic ones.
    meter(15500.0, 11000.0);
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() == 2; }, 40))
        << h.output();
    for (const auto& values : h.calls("MeterValues")) {
        const auto& sampledValues = values["meterValue"][0]["sampledValue"];
        EXPECT_EQ(sampled(sampledValues, "Power.Active.Import"), "11000.0") << values.dump();
    }
    EXPECT_EQ(sampled(h.calls("MeterValues")[0]["meterValue"][0]["sampledValue"],
                      "Energy.Active.Import.Register"),
              "12000");
    EXPECT_EQ(sampled(h.calls("MeterValues")[1]["meterValue"][0]["sampledValue"],
                      "Energy.Active.Import.Register"),
              "15500");

    // Silent from here to the stop: the last reading stands, without a power.
    meter(nullptr, nullptr);
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() == 3; }, 40))
        << h.output();
    const auto silent = h.calls("MeterValues")[2]["meterValue"][0]["sampledValue"];
    EXPECT_EQ(sampled(silent, "Energy.Active.Import.Register"), "15500") << silent.dump();
    EXPECT_EQ(sampled(silent, "Power.Active.Import"), "0.0") << silent.dump();

    h.sim->mutableValues("Plug1").ChargeEndCause = std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
    h.sim->sendEvent("Plug1", PlugValues::E_STOP_CHARGING_NOW);
    h.advance(3.0);
    h.sim->plugOut("Plug1");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30))
        << h.output();
    const auto stop = h.calls("StopTransaction")[0];
    EXPECT_EQ(stop["meterStop"], 15500);
    EXPECT_EQ(stop["reason"], "EVDisconnected");
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(1).back().first == "Available"; }, 20))
        << h.output();

    // The meter reads again: the next session starts from its register.
    meter(16000.0, 0.0);
    startCharging(2);
    EXPECT_EQ(h.calls("StartTransaction")[1]["meterStart"], 16000);
    for (const auto& [status, error] : h.statusesOf(1)) EXPECT_EQ(error, "NoError") << status;
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

}  // namespace
}  // namespace ocpp::testing
