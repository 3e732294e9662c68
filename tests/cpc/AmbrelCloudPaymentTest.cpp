/*
 * Drives the charge controller's handling of cloud payment: finding the cloud terminal of a plug,
 * showing a tariff that arrives for a connector, and sending out a session's total costs. The
 * fixture boots a two-sided charger through the harness, and each test then calls the controller
 * directly. Effects are read from the harness's recordings: display calls in h.events, log lines
 * in h.logs and sent cost requests in h.ocpp->totalCosts. Where the price has to follow the
 * energy, the test also advances h.loop before it reads the result.
 */
#include "CpcHarness.hpp"

#include "cpc/FlatPriceCalculator.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;

// A two-plug charger: the front (Plug0, connector 1) has a card reader and then a cloud
// terminal, the back (Plug1, connector 2) only a card reader.
struct AmbrelCloudPayment : ::testing::Test {
    CpcHarness h;
    std::shared_ptr<RecordingCloudTerminal> cloud;

    void SetUp() override {
        h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
        h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
        h.addDisplay("HMI-Front");
        h.addDisplay("HMI-Back");
        h.addTerminal(0, "RFID-Front");
        cloud = h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
        h.addTerminal(1, "RFID-Back");
        h.addPlug(simPlug("Plug0", 1), 0);
        // Button position 5 puts this plug on the back and position 0 puts Plug0 on the front; the
        // tests rely on that split to tell the two displays apart.
        h.addPlug(simPlug("Plug1", 2), 5);
        h.boot(0);
        // Booting leaves events and log lines of its own. They are dropped so that exact
        // comparisons and emptiness checks see just what the test itself causes.
        h.events.clear();
        h.logs.clear();
    }
};

TEST_F(AmbrelCloudPayment, TheCloudTerminalAfterACardReaderIsFound) {
    EXPECT_EQ(h.cpc->_getCloudPaymentTerminalByPlug("Plug0"), cloud);
    EXPECT_EQ(h.cpc->_getCloudPaymentTerminalByPlug("Plug1"), nullptr);
}

TEST_F(AmbrelCloudPayment, ATariffUpdatesThePricesOfItsPlugOnly) {
    h.cpc->receivedTariffFormCloudTerminal(1, "EUR", 50, {{"energy", 0.5}},
                                           "2024-05-01T12:00:00Z");
    // Comparing the whole list also proves that HMI-Back got no call, although it is a working
    // display of the same charger.
    EXPECT_EQ(h.events.starting("HMI-"),
              (std::vector<std::string>{"HMI-Front.updatePrice(table,Plug0)"}));
}

TEST_F(AmbrelCloudPayment, ATariffForASideWithoutCloudTerminalShowsNothing) {
    h.cpc->receivedTariffFormCloudTerminal(2, "EUR", 50, nlohmann::ordered_json::object(),
                                           "2024-05-01T12:00:00Z");
    EXPECT_TRUE(h.events.starting("HMI-").empty());
    // Connector 2 is a known one, so a missing cloud terminal passes silently, unlike the unknown
    // connector 9 below, which is logged.
    EXPECT_FALSE(h.logs.has("Tariff"));
}

TEST_F(AmbrelCloudPayment, ATariffForAnUnknownConnectorIsLoggedAndIgnored) {
    EXPECT_NO_THROW(h.cpc->receivedTariffFormCloudTerminal(
        9, "EUR", 50, nlohmann::ordered_json::object(), "2024-05-01T12:00:00Z"));
    EXPECT_TRUE(h.events.starting("HMI-").empty());
    EXPECT_TRUE(h.logs.has("Tariff for unknown connector 9 ignored"));
}

TEST_F(AmbrelCloudPayment, TotalCostsGoOutOnceAtOnceAndPersistent) {
    auto session = h.sessionIn("Plug0", domain::Sessions::TRANSACTION_RUNNING);
    session->transactionId = 77;
    session->currentPrice = 12.5;
    h.cpc->sendTotalCostDataTransferRequest(session);
    ASSERT_EQ(h.ocpp->totalCosts.size(), 1u);
    // The recorded entry is a tuple, so these names are bound by position: the request, its
    // session, then the two send flags.
    const auto& [request, sent, noDispatch, persistent] = h.ocpp->totalCosts.front();
    EXPECT_EQ(sent, session);
    EXPECT_FALSE(noDispatch);
    EXPECT_TRUE(persistent);
    EXPECT_EQ(request.type, domain::PaymentDataTransferRequest::CLOUD_EMV_TOTAL_COSTS);
    EXPECT_EQ(request.transactionId, "77");
    EXPECT_EQ(request.sessionId, session->sessionId);
    EXPECT_EQ(request.ConnectorId, 1);
    EXPECT_DOUBLE_EQ(request.TotalPrice, 12.5);
}

// A cloud session's price follows its energy: the total costs are those of the energy drawn.
TEST_F(AmbrelCloudPayment, TotalCostsFollowTheSessionsEnergy) {
    h.cpc->receivedTariffFormCloudTerminal(1, "EUR", 20, {{"energyPrice", 0.5}},
                                           "2024-05-01T12:00:00Z");
    auto session = h.sessionIn("Plug0", domain::Sessions::TRANSACTION_RUNNING);
    session->user->bIsCloudPayment = true;
    session->priceCalculator = std::make_shared<cpc::FlatPriceCalculator>(
        std::make_shared<domain::PriceTable>(domain::PriceTable{
            .currency = "EUR", .cvmFreeLimit = 20, .tariff = {{"energyPrice", 0.5}}}));
    session->maxPrice = 20.0;
    session->transactionStart = {.time = 1714564800.0, .energy = 1000.0};
    h.cpc->plugs.at("Plug0")->statistics[domain::PlugStatistics::ENERGY_TOTAL] = 4000.0;
    h.loop.advance(1.0);
    // The energy drawn is 4000 - 1000 = 3000, and at 0.5 per 1000 that makes 1.5. The meter's
    // total alone would give 2.0, so this also checks that the start value is subtracted.
    EXPECT_DOUBLE_EQ(session->currentPrice, 1.5);
    // 1.5 is far below the maxPrice of 20, so the price limit must not stop the charging.
    EXPECT_EQ(h.countActions("Plug0", domain::PLUG_ACTION::STOP_ACTION), 0);
    h.cpc->sendTotalCostDataTransferRequest(session);
    ASSERT_EQ(h.ocpp->totalCosts.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<0>(h.ocpp->totalCosts.front()).TotalPrice, 1.5);
}

TEST_F(AmbrelCloudPayment, TotalCostsOfASessionWithoutTransactionIdCarryNone) {
    auto session = h.sessionIn("Plug0", domain::Sessions::TRANSACTION_RUNNING);
    h.cpc->sendTotalCostDataTransferRequest(session);
    ASSERT_EQ(h.ocpp->totalCosts.size(), 1u);
    // The field stays unset instead of carrying a placeholder number as text.
    EXPECT_EQ(std::get<0>(h.ocpp->totalCosts.front()).transactionId, std::nullopt);
}

}  // namespace
