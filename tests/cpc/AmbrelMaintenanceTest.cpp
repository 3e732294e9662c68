// The steps of the maintenance pass over one session: the identifier checks a plugged vehicle
// starts, the energy limit of a card-paid session and the upkeep of a reservation.

#include "CpcHarness.hpp"

#include "cpc/FlatPriceCalculator.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

struct AmbrelMaintenancePass : ::testing::Test {
    CpcHarness h;

    void start() {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(0);
        h.actions.clear();
        h.events.clear();
    }
    PlugValues& pv() { return *h.cpc->plugs.at("Plug0"); }
    int authorizations(const domain::SessionPtr& session) const {
        int n = 0;
        for (const auto& e : h.events.events)
            n += e.rfind("authorize(" + session->sessionId + ",", 0) == 0;
        return n;
    }
};

TEST_F(AmbrelMaintenancePass, AContractOfTheVehicleStartsOnePlugAndChargeCheck) {
    start();
    auto session = h.sessionIn("Plug0", Sessions::AWAITING_AUTH);
    pv().contractId = "DE8ACC1234567";
    h.loop.advance(0.5);  // a certificate chain is still missing
    EXPECT_EQ(authorizations(session), 0);

    pv().contractCertificateChain = "-----BEGIN CERTIFICATE-----";
    h.loop.advance(1.0);  // five passes
    EXPECT_EQ(authorizations(session), 1);
    EXPECT_TRUE(session->bPlugAndChargeCheckTriggered);
    EXPECT_EQ(session->user->contractCertificateChain, "-----BEGIN CERTIFICATE-----");
    const std::string text = "Plug0:   ContractID: " + session->user->getIdTokenForOutsideUse() +
                             " retrieved, start Plug&Charge check";
    EXPECT_EQ(h.logs.count(text), 2u);  // the charge log and the controller's own
}

TEST_F(AmbrelMaintenancePass, AnAutoChargeVehicleStartsOneCheckWhereTheMethodIsAllowed) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        CpcHarness one;
        one.set("Dispenser/Auth/AllowedAuthMethods/AutoCharge", allowed);
        one.addPlug(simPlug("Plug0", 1), 0);
        one.boot(0);
        auto session = one.sessionIn("Plug0", Sessions::AWAITING_AUTH);
        auto& plug = *one.cpc->plugs.at("Plug0");
        plug.bIsAutoChargeCapable = true;
        plug.evccId = "0A1B2C3D4E5F";
        one.loop.advance(1.0);
        const std::string text = "Plug0:   EVCCID: 0A1B2C3D4E5F retrieved, start AutoCharge check";
        EXPECT_EQ(one.events.has("authorize(" + session->sessionId + ",0A1B2C3D4E5F)"), allowed);
        EXPECT_EQ(one.logs.count(text), allowed ? 2u : 0u);
        EXPECT_EQ(session->bAutoChargeCheckTriggered, allowed);
        EXPECT_EQ(session->user->bIsAutoCharge, allowed);
    }
}

// The first stop of a reached limit is lost on its way to the plug: the next passes send it
// again until the charging has stopped; the limit is logged once and sets no stop reason.
TEST(AmbrelCardLimit, AReachedEnergyLimitKeepsStoppingUntilTheChargingStops) {
    CpcHarness h;
    int stops = 0;
    h.simOptions.losesAction = [&stops](const domain::PlugAction& a) {
        return a.action == PLUG_ACTION::STOP_ACTION && ++stops == 1;
    };
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot(0);
    auto session = h.chargeOn("Plug0");
    ASSERT_NE(session, nullptr);
    session->user->bIsEMV = true;
    auto table = std::make_shared<domain::PriceTable>();
    table->currency = "EUR";
    table->tariff = {{"energyPrice", 0.5}};
    table->maxThresholdEnergy = 2000.0;
    session->priceCalculator = std::make_shared<cpc::FlatPriceCalculator>(table);
    session->transactionStart = {.time = 1.0, .energy = 0.0};
    auto& pv = *h.cpc->plugs.at("Plug0");
    pv.statistics[domain::PlugStatistics::ENERGY_TOTAL] = 1999.0;
    h.actions.clear();
    h.loop.advance(1.0);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 0);

    pv.statistics[domain::PlugStatistics::ENERGY_TOTAL] = 2000.0;
    h.loop.advance(0.2);  // the pass that finds the limit: its stop is lost
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 1);
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);

    for (int pass = 0; pass < 5 && session->state == Sessions::TRANSACTION_RUNNING; ++pass)
        h.loop.advance(0.2);
    EXPECT_NE(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_NE(h.sim->values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
    EXPECT_GE(stops, 2);
    const auto carried = std::count_if(
        h.sim->receivedActions().begin(), h.sim->receivedActions().end(),
        [](const domain::PlugAction& a) { return a.action == PLUG_ACTION::STOP_ACTION; });
    EXPECT_GE(carried, 1);
    EXPECT_EQ(h.logs.count("- STOP: currentEnergy 2000.0 reached maxEnergy 2000.0"), 1u);
    EXPECT_FALSE(h.logs.has("- STOP: currentPrice"));
    EXPECT_EQ(session->stopReason, Sessions::STOPREASON_OTHER);
}

// A plug that lost its reservation is reserved again, once; the reserving card's claim keeps
// the session while the card's access lasts, and its end ends the reservation.
TEST(AmbrelReservationUpkeep, ThePlugIsReservedAgainUntilTheClaimingCardsAccessEnds) {
    CpcHarness h;
    h.addPlug(simPlug("Plug0", 1, PlugValues::S_READY), 0);
    h.addDisplay("HMI-Front")->focusedPlug = "Plug0";
    h.boot(0);
    auto reserved = h.sessionIn("Plug0", Sessions::RESERVED);
    reserved->expireDate = "2099-01-01T00:00:00Z";
    h.actions.clear();
    h.loop.advance(1.0);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_RESERVED_ACTION), 1);
    EXPECT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, PlugValues::S_RESERVED);

    reserved->bReservationReceipted = true;
    reserved->bAuthorizedAccess = true;
    reserved->authorizedAccessTimeout = 1.0;
    h.sim->setState("Plug0", PlugValues::S_READY);
    h.loop.advance(0.5);
    EXPECT_EQ(reserved->state, Sessions::RESERVED);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_RESERVED_ACTION), 1);

    h.loop.advance(1.0);
    EXPECT_TRUE(h.logs.has("Authorization lost due to access timeout on Plug0"));
    EXPECT_EQ(reserved->state, Sessions::FINISHED);
    EXPECT_EQ(h.cpc->getSessions({.sessionId = reserved->sessionId}), nullptr);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_RESERVED_ACTION), 1);
}

}  // namespace
