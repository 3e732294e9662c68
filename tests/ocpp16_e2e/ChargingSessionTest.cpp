// A charging session from the card swipe to the unplugging against a real central system
// (ocpp-rpc, strict mode), with the real charge point controller and the simulated plugs, on
// the virtual clock.

#include "tests/ocpp16_controller/ChargerHarness.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/Sessions.hpp"

#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
    ASSERT_TRUE(h.advanceUntil(
        [&] {
            auto s = h.sessionOf("Plug2");
            return s && s->transactionId == 4711;
        },
        10))
        << h.output();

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
    // The register where the power stopped: read once the plug has ended its charge (the plug
    // still counts until it acts on the stop).
    h.sim->mutableValues("Plug2").ChargeEndCause =
        std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
    h.sim->sendEvent("Plug2", PlugValues::E_STOP_CHARGING_NOW);
    h.advance(3.0);
    const double energyAtStop = h.sim->values("Plug2").Energy;
    h.sim->plugOut("Plug2");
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

// A stop from the charger's side: the plug stops the vehicle, the transaction ends once with the
// cause's reason and the register where the power stopped, and the plug waits, finishing, for
// the vehicle to leave.
TEST_F(ChargingSession, AChargerSideStopEndsTheTransactionAndThePlugWaitsForThePlugOut) {
    struct Case {
        const char* name;
        nlohmann::json call;
        const char* reason;
    };
    const Case cases[] = {
        {"remote stop",
         {{"method", "RemoteStopTransaction"}, {"params", {{"transactionId", 4711}}}},
         "Remote"},
        {"unlock",
         {{"method", "UnlockConnector"}, {"params", {{"connectorId", 2}}}},
         "UnlockCommand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargerHarness run;
        run.publishInterval = 1.0;
        run.startCentralSystem({{"firstTransactionId", 4711}});
        run.boot();
        run.sim->plugIn("Plug2");
        run.advance(3.0);
        run.swipe("04A21F", "Plug2");
        ASSERT_TRUE(run.advanceUntil([&] { return run.calls("StartTransaction").size() == 1; }, 20))
            << run.output();
        run.advance(20.0);

        run.cs->command(
            {{"cmd", "call"}, {"method", c.call["method"]}, {"params", c.call["params"]}});
        ASSERT_TRUE(run.advanceUntil([&] { return run.calls("StopTransaction").size() == 1; }, 30))
            << run.output();
        const auto stop = run.calls("StopTransaction")[0];
        EXPECT_EQ(stop["reason"], c.reason);
        const double total =
            run.sim->values("Plug2").statistics.at(domain::PlugStatistics::ENERGY_TOTAL);
        EXPECT_GT(total, 0.0);
        EXPECT_EQ(stop["meterStop"].get<double>(), std::trunc(total));
        EXPECT_EQ(run.sim->values("Plug2").genericControllerState, PlugValues::S_AWAITING_UNLOCK);
        run.advance(30.0);
        EXPECT_EQ(run.sim->values("Plug2").statistics.at(domain::PlugStatistics::ENERGY_TOTAL),
                  total);
        EXPECT_EQ(run.statusesOf(2).back().first, "Finishing");

        run.sim->plugOut("Plug2");
        ASSERT_TRUE(
            run.advanceUntil([&] { return run.statusesOf(2).back().first == "Available"; }, 20))
            << run.output();
        EXPECT_FALSE(run.sessionOf("Plug2"));
        EXPECT_EQ(run.calls("StopTransaction").size(), 1u);
        EXPECT_EQ(run.cs->count("invalid"), 0u) << run.output();
    }
}

// A restart with the vehicle plugged in leaves the finished session on its plug (until the
// vehicle leaves) and the vehicle starts the next one with the same card. The vehicle then ends
// its charge and the charger stops at once: the running transaction gets its id and its
// StopTransaction, and the shutdown ends well within the process's limit.
TEST_F(ChargingSession, AStopRightAfterTheVehicleEndedItsChargeEndsTheTransaction) {
    h.startCentralSystem({{"firstTransactionId", 4711}});
    h.boot();
    auto left = h.ambrel->_sessions->createSession("Plug2", 2, "04A21F");
    left->transactionId = 4710;
    h.ambrel->_sessions->changeStateFor(left, domain::Sessions::FINISHED);
    startCharging();
    const auto running = h.ambrel->getSessions(
        {.plug = "Plug2", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
    ASSERT_TRUE(running);
    ASSERT_TRUE(h.advanceUntil([&] { return running->transactionId.has_value(); }, 10))
        << h.output();
    EXPECT_EQ(running->transactionId, 4711);
    EXPECT_EQ(left->transactionId, 4710);
    h.advance(20);

    h.sim->stopCharging("Plug2");
    h.advance(0.5);
    bool stopped = false;
    auto shutdown = framework::Task::create(
        h.loop,
        [](framework::TaskManager& tasks, bool& done) -> boost::asio::awaitable<void> {
            co_await tasks.shutdown(nullptr);
            done = true;
        }(h.tasks, stopped),
        "shutdown");
    ASSERT_TRUE(h.advanceUntil([&] { return stopped; }, 30)) << h.output();
    ASSERT_EQ(h.calls("StopTransaction").size(), 1u) << h.output();
    EXPECT_EQ(h.calls("StopTransaction")[0]["transactionId"], 4711);
    EXPECT_EQ(h.controller->requestHandler->size(), 0u);
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

// The central system killed between two samples and started again on its port: what was queued
// meanwhile arrives once each, in order, with the transaction id.
TEST_F(ChargingSession, CentralSystemRestartedBetweenTwoSamples) {
    h.startCentralSystem({{"firstTransactionId", 4711}});
    h.boot();
    startCharging();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() == 1; }, 40))
        << h.output();
    ASSERT_TRUE(h.waitReal([&] { return h.quiet(); }));  // answered: between two samples
    h.cs.reset();
    ASSERT_TRUE(h.waitReal([&] { return !h.link().centralSystemAvailable; })) << h.output();
    h.advance(65);  // two samples while offline
    unplug();
    h.advance(5);
    const std::size_t queuedSamples =
        h.controller->requestHandler
            ->getRequests({.messageType = MessageType::of<MeterValuesRequest>()})
            .size();
    ASSERT_GE(queuedSamples, 2u);
    h.startCentralSystem();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 60))
        << h.output();
    h.advance(10);
    std::vector<std::string> order;
    std::vector<std::string> stamps;
    for (const auto& e : h.cs->events("call")) {
        const std::string method = e["method"];
        if (method != "MeterValues" && method != "StopTransaction") continue;
        order.push_back(method);
        EXPECT_EQ(e["params"]["transactionId"], 4711) << e.dump();
        if (method == "MeterValues") stamps.push_back(e["params"]["meterValue"][0]["timestamp"]);
    }
    // Each sample once, oldest first (the RFC 3339 stamps sort as text).
    EXPECT_TRUE(std::adjacent_find(stamps.begin(), stamps.end(), std::greater_equal<>()) ==
                stamps.end())
        << h.output();
    std::vector<std::string> expected(queuedSamples, "MeterValues");
    expected.push_back("StopTransaction");
    EXPECT_EQ(order, expected) << h.output();
    EXPECT_EQ(h.controller->requestHandler->size(), 0u);
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

// The link lost before the StartTransaction answer: the StartTransaction goes again first, then
// the StopTransaction with the id of its answer.
TEST_F(ChargingSession, LinkLostBeforeTheStartAnswer) {
    h.startCentralSystem({{"silentCounts", {{"StartTransaction", 1}}}});
    h.boot();
    startCharging();
    h.cs.reset();
    ASSERT_TRUE(h.waitReal([&] { return !h.link().centralSystemAvailable; })) << h.output();
    h.advance(5);
    unplug();
    h.advance(5);
    h.startCentralSystem({{"firstTransactionId", 900}});
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 90))
        << h.output();
    h.advance(10);
    std::vector<std::string> order;
    for (const auto& e : h.cs->events("call")) {
        const std::string method = e["method"];
        if (method == "StartTransaction" || method == "StopTransaction") order.push_back(method);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"StartTransaction", "StopTransaction"}));
    EXPECT_EQ(h.calls("StopTransaction")[0]["transactionId"], 900);
    for (const auto& mv : h.calls("MeterValues")) EXPECT_EQ(mv["transactionId"], 900);
    EXPECT_EQ(h.controller->requestHandler->size(), 0u);
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

// A longer outage keeps the oldest and the newest 30 MeterValues of the transaction.
TEST_F(ChargingSession, LongOutageKeepsTheOldestAndTheNewestThirtySamples) {
    h.set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 10);
    h.startCentralSystem({{"firstTransactionId", 4711}});
    h.boot();
    startCharging();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() == 1; }, 20));
    ASSERT_TRUE(h.waitReal([&] { return h.quiet(); }));
    h.cs.reset();
    ASSERT_TRUE(h.waitReal([&] { return !h.link().centralSystemAvailable; })) << h.output();
    // 45 samples while offline; their timestamps in order.
    std::vector<std::string> offline;
    auto open = [&] {
        return h.controller->requestHandler->getRequests(
            {.messageType = MessageType::of<MeterValuesRequest>()});
    };
    std::set<std::string> seen;
    for (int i = 0; i < 45; ++i) {
        h.advance(10);
        for (const auto& r : open()) {
            const std::string stamp = r->reqMsg->toPayload()["meterValue"][0]["timestamp"];
            if (seen.insert(stamp).second) offline.push_back(stamp);
        }
    }
    ASSERT_GE(offline.size(), 44u);
    h.startCentralSystem();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("MeterValues").size() >= 31; }, 120))
        << h.output();
    h.advance(20);
    std::vector<std::string> delivered;
    for (const auto& mv : h.calls("MeterValues"))
        delivered.push_back(mv["meterValue"][0]["timestamp"]);
    // Samples taken after the restart follow; the delivered offline ones are the first 31.
    std::vector<std::string> expected{offline.front()};
    expected.insert(expected.end(), offline.end() - 30, offline.end());
    ASSERT_GE(delivered.size(), 31u);
    EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.begin() + 31), expected);
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

}  // namespace
}  // namespace ocpp::testing
