// A charging session from the card swipe to the unplugging against a real central system
// (ocpp-rpc, strict mode), with the real charge point controller and the simulated plugs, on
// the virtual clock.

#include "tests/ocpp16_controller/ChargerHarness.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/Sessions.hpp"

#include "ocpp/ocpp16/MeterValuesRequest.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ocpp::testing {
namespace {

using domain::PlugValues;

class ChargingSession : public ::testing::Test {
  protected:
    ChargingSession() {
        h.publishInterval = 1.0;
        h.set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 30);
        h.set("OCPP/ConfigurationParameters/StopTxnSampledData",
              "Energy.Active.Import.Register,Power.Active.Import");
        h.set("OCPP/ConfigurationParameters/MeterValuesSampledData",
              "Energy.Active.Import.Register,Power.Active.Import");
    }
    // Plugged in, the card swiped and authorized: the transaction runs.
    void startCharging() {
        h.sim->plugIn("Plug2");
        h.advance(3.0);
        h.swipe("04A21F", "Plug2");
        ASSERT_TRUE(h.advanceUntil([&] { return h.calls("Authorize").size() == 1; }, 10))
            << h.output();
        ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 20))
            << h.output();
    }
    // The vehicle is unplugged while charging: the charge ends (end cause plugged out), then the
    // plug is free.
    void unplug(double settle = 3.0) {
        h.sim->mutableValues("Plug2").ChargeEndCause =
            std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
        h.sim->sendEvent("Plug2", PlugValues::E_STOP_CHARGING_NOW);
        h.advance(settle);
        h.sim->plugOut("Plug2");
    }
    // The statuses of a connector without repeats.
    std::vector<std::string> statusWords(int connectorId) {
        std::vector<std::string> out;
        for (const auto& [status, error] : h.statusesOf(connectorId))
            if (out.empty() || out.back() != status) out.push_back(status);
        return out;
    }

    ChargerHarness h;
};

TEST_F(ChargingSession, FromTheSwipeToTheUnplugging) {
    h.startCentralSystem({{"firstTransactionId", 4711}});
    h.boot();
    startCharging();
    EXPECT_EQ(h.calls("Authorize")[0]["idTag"], "04A21F");
    const auto start = h.calls("StartTransaction")[0];
    EXPECT_EQ(start["connectorId"], 2);
    EXPECT_EQ(start["idTag"], "04A21F");
    ASSERT_TRUE(h.advanceUntil([&] {
        auto s = h.sessionOf("Plug2");
        return s && s->transactionId == 4711;
    }, 10)) << h.output();

    // MeterValues every 30 s with the plug's energy.
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() == 3; }, 100))
        << h.output();
    double last = -1;
    for (const auto& mv : h.calls("MeterValues")) {
        EXPECT_EQ(mv["transactionId"], 4711);
        EXPECT_EQ(mv["connectorId"], 2);
        const auto& sampled = mv["meterValue"][0]["sampledValue"];
        ASSERT_EQ(sampled.size(), 2u) << mv.dump();
        EXPECT_EQ(sampled[0]["measurand"], "Energy.Active.Import.Register");
        EXPECT_EQ(sampled[0]["context"], "Sample.Periodic");
        const double energy = std::stod(sampled[0]["value"].get<std::string>());
        EXPECT_GT(energy, last);
        last = energy;
    }

    // The vehicle is unplugged: StopTransaction with the mapped reason and the stop measurands.
    const double energyAtStop = h.sim->values("Plug2").Energy;
    unplug();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30))
        << h.output();
    const auto stop = h.calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], 4711);
    EXPECT_EQ(stop["reason"], "EVDisconnected");
    EXPECT_GE(stop["meterStop"].get<double>(), last);
    EXPECT_LE(stop["meterStop"].get<double>(), energyAtStop + 1.0);
    const auto& data = stop["transactionData"][0]["sampledValue"];
    ASSERT_EQ(data.size(), 2u) << stop.dump();
    EXPECT_EQ(data[0]["context"], "Transaction.End");
    EXPECT_EQ(data[1]["measurand"], "Power.Active.Import");
    ASSERT_TRUE(h.advanceUntil([&] { return statusWords(2).back() == "Available"; }, 20));
    h.advance(5);
    EXPECT_EQ(statusWords(2), (std::vector<std::string>{"Available", "Preparing", "Charging",
                                                        "Finishing", "Available"}))
        << h.output();
    EXPECT_EQ(h.controller->requestHandler->size(), 0u);
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

}  // namespace
}  // namespace ocpp::testing
