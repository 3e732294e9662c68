#include "CpcHarness.hpp"
#include "cpc/FlatPriceCalculator.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;
using framework::ShutdownReasons;

struct AmbrelShutdown : ::testing::Test {
    CpcHarness h;

    void start() {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(1.0);
        h.loop.advance(1.0);
        h.actions.clear();
        h.logs.clear();
    }
    // The plug's own session (its plug-in started it), charging for a card.
    domain::SessionPtr charging(const std::string& plug) {
        auto session = h.chargeOn(plug);
        session->user = std::make_shared<domain::User>(std::string("04A21F"));
        return session;
    }
};

TEST_F(AmbrelShutdown, WithoutRunningTransactionTheRequestGoesOutAtOnce) {
    start();
    h.cpc->scheduleShutdown();
    h.settle();
    ASSERT_EQ(h.shutdownRequests.size(), 1u);
    EXPECT_TRUE(h.shutdownRequests[0].bHardReset);
    EXPECT_EQ(h.shutdownRequests[0].issuer, "Ambrel");
    EXPECT_EQ(h.shutdownRequests[0].reason, std::nullopt);
    EXPECT_FALSE(h.logs.has("Shutdown is scheduled"));
    EXPECT_FALSE(h.taskManager.isTaskActive(cpc::Ambrel::AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME));
}

TEST_F(AmbrelShutdown, TheRequestFollowsTheLastTransactionAfterTheComfortDelay) {
    start();
    auto session = charging("Plug0");
    h.cpc->scheduleShutdown(ShutdownReasons::USER_REQUEST);
    EXPECT_TRUE(h.logs.has("Shutdown is scheduled until every transaction is finished"));
    EXPECT_TRUE(h.taskManager.isTaskActive(cpc::Ambrel::AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME));
    h.settle();
    EXPECT_TRUE(h.shutdownRequests.empty());
    // First cycle: every available plug is asked to go out of service, the charging one too.
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_UNAVAILABLE_ACTION), 1);
    EXPECT_EQ(h.countActions("Plug1", PLUG_ACTION::SET_UNAVAILABLE_ACTION), 1);
    h.loop.advance(cpc::Ambrel::SCHEDULED_SHUTDOWN_CHECK_INTERVAL);
    // The charging plug is asked again; the plug that went unavailable is left alone.
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_UNAVAILABLE_ACTION), 2);
    EXPECT_EQ(h.countActions("Plug1", PLUG_ACTION::SET_UNAVAILABLE_ACTION), 1);

    // A second request while the transaction runs must not cut it off; it updates the reason.
    h.cpc->scheduleShutdown(ShutdownReasons::OCPP_UPDATE_FIRMWARE);
    h.settle();
    EXPECT_TRUE(h.shutdownRequests.empty());
    EXPECT_TRUE(h.ocpp->bFirmwareUpdateShutdown);

    // The vehicle stops; the next cycle finds no running transaction.
    h.sim->setState("Plug0", PlugValues::S_SESSION_STOP);
    h.settle();
    h.cpc->_sessions->changeStateFor(session, Sessions::TRANSACTION_STOPPED);
    h.loop.advance(cpc::Ambrel::SCHEDULED_SHUTDOWN_CHECK_INTERVAL +
                   cpc::Ambrel::CUSTOMER_COMFORT_DELAY - 0.5);
    EXPECT_TRUE(h.shutdownRequests.empty());
    h.loop.advance(1.0);
    ASSERT_EQ(h.shutdownRequests.size(), 1u);
    EXPECT_EQ(h.shutdownRequests[0].reason, ShutdownReasons::OCPP_UPDATE_FIRMWARE);
    EXPECT_FALSE(h.taskManager.isTaskActive(cpc::Ambrel::AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME));
    h.loop.advance(60);
    EXPECT_EQ(h.shutdownRequests.size(), 1u);
}

TEST_F(AmbrelShutdown, APlugThatStopsIsSentAStopNotAnUnavailability) {
    start();
    charging("Plug0");
    h.sim->setState("Plug0", PlugValues::S_WELDING_DETECTION);
    h.settle();
    h.cpc->scheduleShutdown();
    h.loop.advance(cpc::Ambrel::SCHEDULED_SHUTDOWN_CHECK_INTERVAL + 0.1);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 2);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_UNAVAILABLE_ACTION), 0);
}

TEST_F(AmbrelShutdown, TheShutdownTaskStopsTransactionsAndWaitsForThem) {
    h.simOptions.sessionStopTime = std::nullopt;  // the vehicle takes its time to stop
    start();
    auto session = charging("Plug0");
    auto shutdown = framework::Task::create(h.loop, h.taskManager.shutdown(nullptr), "shutdown");
    h.settle();
    EXPECT_TRUE(h.cpc->_bShutdownInitialized);
    ASSERT_EQ(h.logAll.size(), 1u);
    EXPECT_EQ(h.logAll[0].message, "!!!!!!!! stop all Transactions !!!!!!!!");
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 1);
    // The charger's software goes down with the vehicle still plugged: a local reboot.
    EXPECT_EQ(session->stopReason, Sessions::STOPREASON_REBOOT);
    h.loop.advance(3);
    EXPECT_FALSE(shutdown->done());
    // A finalizing session holds the shutdown task too.
    h.cpc->_sessions->changeStateFor(session, Sessions::FINALIZATION);
    h.loop.advance(3);
    EXPECT_FALSE(shutdown->done());
    h.cpc->_sessions->changeStateFor(session, Sessions::TRANSACTION_STOPPED);
    h.loop.advance(cpc::Ambrel::SHUTDOWN_CHECK_INTERVAL + 0.1);
    EXPECT_TRUE(shutdown->done());
    EXPECT_TRUE(h.cpc->_bShutdownInitialized);
}

// The control process was killed: its plugs never report the stop the shutdown task asked for.
TEST_F(AmbrelShutdown, OncePlugControllersAreLostTheirTransactionsEndAsAfterAPowerLoss) {
    h.simOptions.sessionStopTime = std::nullopt;
    start();
    auto running = charging("Plug0");
    auto finalizing = charging("Plug1");
    h.cpc->_sessions->changeStateFor(finalizing, Sessions::FINALIZATION);
    auto shutdown = framework::Task::create(h.loop, h.taskManager.shutdown(nullptr), "shutdown");
    h.loop.advance(5);
    ASSERT_FALSE(shutdown->done());
    h.events.clear();

    h.cpc->plugControllersLost();
    h.loop.advance(cpc::Ambrel::SHUTDOWN_CHECK_INTERVAL + 0.1);
    EXPECT_TRUE(shutdown->done());
    for (const auto& session : {running, finalizing}) {
        SCOPED_TRACE(session->plug);
        EXPECT_EQ(session->state, Sessions::FINISHED);
        EXPECT_EQ(session->stopReason, Sessions::STOPREASON_POWER_LOSS);
        EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + session->sessionId + ",PowerLoss)"));
        EXPECT_TRUE(h.logs.has(session->plug + ":   the plug's controller is gone: Session " +
                               session->sessionId + " ends as after a power loss"));
    }
}

// A Reset asks for its stops before the shutdown: they keep its reason when the plugs'
// controllers go before the stops concluded.
TEST_F(AmbrelShutdown, AResetsStopsKeepTheirReasonWhenPlugControllersAreLost) {
    h.simOptions.sessionStopTime = std::nullopt;
    start();
    auto soft = charging("Plug0");
    soft->stopReason = Sessions::STOPREASON_SOFT_RESET;
    auto hard = charging("Plug1");
    hard->stopReason = Sessions::STOPREASON_HARD_RESET;
    h.cpc->_sessions->changeStateFor(hard, Sessions::FINALIZATION);
    auto shutdown = framework::Task::create(h.loop, h.taskManager.shutdown(nullptr), "shutdown");
    h.loop.advance(5);
    h.events.clear();

    h.cpc->plugControllersLost();
    h.loop.advance(cpc::Ambrel::SHUTDOWN_CHECK_INTERVAL + 0.1);
    EXPECT_TRUE(shutdown->done());
    for (const auto& [session, reason] : {std::pair{soft, std::string("SoftReset")},
                                          std::pair{hard, std::string("HardReset")}}) {
        SCOPED_TRACE(session->plug);
        EXPECT_EQ(session->state, Sessions::FINISHED);
        EXPECT_EQ(session->stopReason, reason);
        EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + session->sessionId + "," + reason + ")"));
    }
}

TEST_F(AmbrelShutdown, StopAllTransactionsStopsEachRunningSession) {
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
    h.addTerminal(0, "Payter", {domain::AuthenticationMethods::EMV});
    start();
    auto card = charging("Plug0");
    card->user->bIsEMV = true;
    auto remote = charging("Plug1");
    remote->stopReason = Sessions::STOPREASON_REMOTE;  // a stop under way keeps its cause
    h.events.clear();
    h.cpc->stopAllTransactions();
    h.settle();
    EXPECT_EQ(card->stopReason, Sessions::STOPREASON_LOCAL);
    EXPECT_EQ(remote->stopReason, Sessions::STOPREASON_REMOTE);
    EXPECT_EQ(h.logAll.size(), 1u);
    // The capture waits for the stop to complete (and its final price).
    EXPECT_TRUE(h.events.starting("Payter.clearTransaction").empty());
    EXPECT_TRUE(card->bFinishAfterTransactionStopped);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 1);
    EXPECT_EQ(h.countActions("Plug1", PLUG_ACTION::STOP_ACTION), 1);
    EXPECT_FALSE(h.cpc->_bShutdownInitialized);
}

TEST_F(AmbrelShutdown, WithoutTransactionsStopAllTransactionsOnlyLogs) {
    start();
    h.cpc->stopAllTransactions();
    h.settle();
    EXPECT_EQ(h.logAll.size(), 1u);
    EXPECT_TRUE(h.actions.empty());
}

// Stop-all and the shutdown task capture a card session's amount once, with the price of the
// energy charged until the stop is complete, and neither finishing nor a restart captures it
// again.
TEST(AmbrelShutdownCapture, EachCardSessionIsCapturedOnceWithItsFinalPrice) {
    for (const bool byShutdownTask : {false, true}) {
        SCOPED_TRACE(byShutdownTask ? "shutdown task" : "stop all");
        CpcHarness h;
        h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h.addTerminal(0, "Payter", {domain::AuthenticationMethods::EMV});
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(0);
        h.sim->plugIn("Plug0");
        h.sim->setState("Plug0", PlugValues::S_CURRENT_DEMAND);
        h.settle();
        // The plug's own session, now charging on a payment card.
        auto card = h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(card, nullptr);
        card->user = std::make_shared<domain::User>(std::string("4111111111111111"));
        card->user->bIsEMV = true;
        h.cpc->_sessions->changeStateFor(card, Sessions::TRANSACTION_RUNNING);
        auto table = std::make_shared<domain::PriceTable>();
        table->tariff = {{"energyPrice", 0.5}};
        card->priceCalculator = std::make_shared<cpc::FlatPriceCalculator>(table);
        card->transactionStart = {.time = 1714564800.0, .energy = 0.0};
        auto& pv = h.sim->mutableValues("Plug0");  // published with each state change
        pv.statistics[domain::PlugStatistics::ENERGY_TOTAL] = 3000.0;
        h.events.clear();

        framework::TaskPtr shutdown;
        if (byShutdownTask)
            shutdown = framework::Task::create(h.loop, h.taskManager.shutdown(nullptr), "shutdown");
        else
            h.cpc->stopAllTransactions();
        h.settle();
        EXPECT_TRUE(h.events.starting("Payter.clearTransaction").empty());
        // The vehicle still draws energy until the plug has stopped.
        pv.statistics[domain::PlugStatistics::ENERGY_TOTAL] = 4000.0;
        h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
        h.loop.advance(2.0);
        EXPECT_EQ(card->state, Sessions::FINISHED);
        EXPECT_EQ(h.events.starting("Payter.clearTransaction"),
                  std::vector<std::string>{"Payter.clearTransaction(4111111111111111,2.000000)"});
        if (shutdown) {
            EXPECT_TRUE(shutdown->done());
        }

        // A restart before the vehicle has left finds the payment captured.
        h.cpc.reset();
        h.sim.reset();
        h.boot();
        EXPECT_EQ(h.events.starting("Payter.clearTransaction").size(), 1u);
    }
}

}  // namespace
