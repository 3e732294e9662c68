// What a card session is billed when the plug's energy register misbehaves: a single implausible
// reading (too low, or more than the plug could have delivered) is ignored, a register that stays
// below the last good reading ends the session on that reading, a plug without a register at the
// start reports its transaction on one base, and a misread at the stop ends on the plug's next
// reading, or on the last good one when the register stays wrong. Afterwards the plug takes the
// next vehicle. A 0.5 per kWh flat tariff, one recording card terminal, the simulated plug's
// register set by the test.

#include "CpcHarness.hpp"

#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

const std::string CARD = "4111111111111111";

struct MeterRegister {
    CpcHarness h;

    MeterRegister() {
        h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h.set("Dispenser/Pricing/EnergyPrice", 0.5);
        h.addTerminal(0, "Payter", {domain::AuthenticationMethods::EMV});
        auto plug = simPlug("Plug0", 1);
        // The test moves the register.
        plug.chargingPower = 0.0;
        h.addPlug(plug, 0);
        h.boot(1.0);
        h.loop.advance(1.0);
    }
    // The plug's register: none, or `wh`.
    void setTotal(std::optional<double> wh) {
        auto& statistics = h.sim->mutableValues("Plug0").statistics;
        if (wh)
            statistics[domain::PlugStatistics::ENERGY_TOTAL] = *wh;
        else
            statistics.erase(domain::PlugStatistics::ENERGY_TOTAL);
    }
    // A vehicle plugged in, its card accepted for 50.00: its transaction starts.
    domain::SessionPtr startCard() {
        h.sim->plugIn("Plug0");
        h.settle();
        auto card = h.cpc->getSessions(
            {.plug = "Plug0", .sessionState = domain::StateGroup{Sessions::AWAITING_AUTH}});
        EXPECT_NE(card, nullptr);
        if (!card) return card;
        card->user = std::make_shared<domain::User>(CARD);
        card->user->bIsEMV = true;
        card->maxPrice = 50.0;
        card->priceCalculator = h.cpc->_priceManager->getNewPriceCalculator("Plug0");
        h.cpc->_startTransaction(card);
        h.settle();
        return card;
    }
    std::vector<std::string> captures() const { return h.events.starting("Payter.clearTransaction"); }
    const std::string& plugState() const { return h.cpc->plugs.at("Plug0")->genericControllerState; }
};

struct Reading {
    // The register (none: the plug has none), then seconds of charging on it.
    std::optional<double> wh;
    double seconds;
};

TEST(AmbrelMeterRegister, AMisbehavingRegisterBillsTheLastGoodReadingAndThePlugTakesTheNextVehicle) {
    struct Case {
        const char* name;
        std::optional<double> atStart;
        std::vector<Reading> charging;
        // The reading at the stop, if the session is still running then.
        std::optional<double> atStop;
        std::int64_t meterStart;
        std::int64_t meterStop;
        double capture;
        // The session ends by itself (the register stays wrong): a meter error holds the plug
        // until the vehicle has left.
        bool meterFault;
        // The register the plug reads once stopped (none: the reading at the stop stays).
        std::optional<double> afterStop;
    };
    const Case cases[] = {
        {"one low reading", 5000.0, {{7000.0, 10}, {0.0, 1}, {9000.0, 5}}, 9000.0,
         5000, 9000, 2.0, false, std::nullopt},
        {"one reading of 4e9 Wh", 5000.0, {{7000.0, 10}, {4e9, 1}, {9000.0, 5}}, 9000.0,
         5000, 9000, 2.0, false, std::nullopt},
        {"a register back at 0 for good", 5000.0, {{7000.0, 10}, {0.0, 40}}, std::nullopt,
         5000, 7000, 1.0, true, std::nullopt},
        {"no register at the start, nor within the wait", std::nullopt,
         {{std::nullopt, 12}, {1234000.0, 5}, {1235000.0, 5}}, 1235000.0, 0, 1000, 0.5, false,
         std::nullopt},
        {"no register at the start, one within the wait", std::nullopt,
         {{std::nullopt, 3}, {1234000.0, 5}, {1235000.0, 5}}, 1235000.0, 1234000, 1235000, 0.5,
         false, std::nullopt},
        {"a jump at the stop that stays", 5000.0, {{7000.0, 10}, {9000.0, 5}}, 4e9, 5000, 9000,
         2.0, false, std::nullopt},
        // The energy since the last good reading is the plug's: the next reading gives it.
        {"a misread at the stop, the register true again", 5000.0, {{7000.0, 10}, {9000.0, 5}},
         4e9, 5000, 10000, 2.5, false, 10000.0},
        {"a register back at 0 at the stop, true again", 5000.0, {{7000.0, 10}, {9000.0, 5}},
         0.0, 5000, 9500, 2.25, false, 9500.0},
    };
    // One row; a failed assertion ends its row only.
    const auto row = [](const Case& c) {
        MeterRegister w;
        w.setTotal(c.atStart);
        auto card = w.startCard();
        ASSERT_NE(card, nullptr);
        for (const auto& reading : c.charging) {
            w.setTotal(reading.wh);
            w.h.loop.advance(reading.seconds);
        }
        if (c.atStop) {
            EXPECT_EQ(card->state, Sessions::TRANSACTION_RUNNING);
            w.setTotal(c.atStop);
            w.h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
            if (c.afterStop) w.setTotal(c.afterStop);
            w.h.loop.advance(2.0 + cpc::Ambrel::STOP_REGISTER_WAIT);
        }
        ASSERT_EQ(w.h.ocpp->meterStarts.size(), 1u);
        ASSERT_EQ(w.h.ocpp->meterStops.size(), 1u);
        EXPECT_EQ(w.h.ocpp->meterStarts[0], c.meterStart);
        EXPECT_EQ(w.h.ocpp->meterStops[0], c.meterStop);
        EXPECT_EQ(w.h.countActions("Plug0", PLUG_ACTION::SET_ERROR_ACTION), c.meterFault ? 1 : 0);
        if (c.meterFault) {
            EXPECT_TRUE(domain::isIn(w.plugState(), PlugValues::ERROR_STATES)) << w.plugState();
            w.h.loop.advance(600.0);
            EXPECT_TRUE(domain::isIn(w.plugState(), PlugValues::ERROR_STATES))
                << "the fault is lifted while its vehicle is still plugged in";
        }

        w.h.sim->plugOut("Plug0");
        w.h.loop.advance(2.0);
        EXPECT_EQ(card->state, Sessions::FINISHED);
        EXPECT_EQ(w.captures(), std::vector<std::string>{"Payter.clearTransaction(" + CARD + "," +
                                                          std::to_string(c.capture) + ")"});
        const auto ended = w.h.cpc->getEndedTransactionInfo();
        ASSERT_FALSE(ended.empty());
        const auto& receipt = ended.back()->at("receipt");
        EXPECT_EQ(receipt.value("TotalPrice", -1.0), c.capture) << receipt.dump();
        EXPECT_EQ(receipt.value("energy", -1.0), c.capture * 2) << receipt.dump();
        EXPECT_EQ(w.plugState(), PlugValues::S_READY);
        EXPECT_EQ(w.h.cpc->getAdditionalErrorInfo("Plug0"), "");

        // The next vehicle charges.
        auto next = w.startCard();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->state, Sessions::TRANSACTION_RUNNING);
        EXPECT_EQ(w.plugState(), PlugValues::S_CURRENT_DEMAND);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
    }
}

// A misread as the transaction starts (no energy flowed since the plug-in's reading) is not its
// start: the start waits for the next reading.
TEST(AmbrelMeterRegister, AMisreadAtTheStartIsNotTheTransactionsStart) {
    for (const double misread : {0.0, 4e9}) {
        SCOPED_TRACE(misread);
        MeterRegister w;
        w.setTotal(5000.0);
        w.h.sim->plugIn("Plug0");
        w.h.settle();
        auto card = w.h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(card, nullptr);
        card->user = std::make_shared<domain::User>("04A21F");
        w.setTotal(misread);
        w.h.loop.advance(1.5);
        w.h.cpc->_startTransaction(card);
        w.h.settle();
        EXPECT_NE(card->state, Sessions::TRANSACTION_RUNNING);
        w.setTotal(5000.0);
        w.h.loop.advance(1.5);
        ASSERT_EQ(card->state, Sessions::TRANSACTION_RUNNING);
        w.setTotal(6000.0);
        w.h.loop.advance(5.0);
        w.h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
        w.h.loop.advance(2.0);
        EXPECT_EQ(w.h.ocpp->meterStarts, std::vector<std::int64_t>{5000});
        EXPECT_EQ(w.h.ocpp->meterStops, std::vector<std::int64_t>{6000});
    }
}

// No energy flows at a plug whose transfer has ended: a register that jumps then is not billed,
// however long the transaction has run.
TEST(AmbrelMeterRegister, AJumpWhileNoEnergyFlowsIsNotBilled) {
    MeterRegister w;
    w.setTotal(5000.0);
    auto card = w.startCard();
    ASSERT_NE(card, nullptr);
    w.setTotal(5400.0);
    w.h.loop.advance(1.0);
    // Stopped by the charger (an energy limit reached), held at its charging end with the
    // transaction kept.
    card->bStoppedBecauseMaxEnergyOnInvalidIdReached = true;
    w.h.sim->setState("Plug0", PlugValues::S_SESSION_STOP);
    w.h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
    w.h.loop.advance(600.0);
    ASSERT_EQ(card->state, Sessions::TRANSACTION_RUNNING);
    w.setTotal(6400.0);
    w.h.loop.advance(3.0);
    EXPECT_EQ(card->state, Sessions::TRANSACTION_RUNNING);
    w.h.sim->plugOut("Plug0");
    w.h.loop.advance(2.0 + cpc::Ambrel::STOP_REGISTER_WAIT);
    EXPECT_EQ(w.h.ocpp->meterStarts, std::vector<std::int64_t>{5000});
    EXPECT_EQ(w.h.ocpp->meterStops, std::vector<std::int64_t>{5400});
    EXPECT_GT(w.h.logs.count("cannot follow its last good reading 5400"), 0u);
}

// A plug the charging profiles hold at 0 W delivers nothing, even before it was ever seen
// measuring power: a register that jumps meanwhile is not billed. A raised limit lets the
// register count again.
TEST(AmbrelMeterRegister, AJumpOnAPlugHeldAtZeroWattsIsNotBilled) {
    MeterRegister w;
    w.setTotal(5000.0);
    w.h.router.send(domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = 0.0});
    w.h.loop.advance(10.0);
    auto card = w.startCard();
    ASSERT_NE(card, nullptr);
    w.h.loop.advance(600.0);
    ASSERT_EQ(w.plugState(), PlugValues::S_CURRENT_DEMAND);
    w.setTotal(6000.0);
    w.h.loop.advance(3.0);
    EXPECT_GT(w.h.logs.count("cannot follow its last good reading 5000"), 0u);
    w.h.router.send(domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = 11000.0});
    w.h.loop.advance(1.0);
    w.setTotal(5003.0);
    w.h.loop.advance(2.0);
    w.h.sim->plugOut("Plug0");
    w.h.loop.advance(2.0 + cpc::Ambrel::STOP_REGISTER_WAIT);
    EXPECT_EQ(w.h.ocpp->meterStarts, std::vector<std::int64_t>{5000});
    EXPECT_EQ(w.h.ocpp->meterStops, std::vector<std::int64_t>{5003});
}

// A flapping meter's ignored readings are logged, but not without end.
TEST(AmbrelMeterRegister, IgnoredReadingsAreLoggedBounded) {
    MeterRegister w;
    w.setTotal(5000.0);
    auto card = w.startCard();
    ASSERT_NE(card, nullptr);
    for (int i = 0; i < 20; ++i) {
        w.setTotal(0.0);
        w.h.loop.advance(1.0);
        w.setTotal(5000.0 + i * 10.0);
        w.h.loop.advance(1.0);
    }
    EXPECT_EQ(card->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_DOUBLE_EQ(card->energy, 190.0);
    // Each line goes to the controller's, the charge and the warning log.
    const auto lines = w.h.logs.count("cannot follow its last good reading");
    EXPECT_GT(lines, 0u);
    EXPECT_LE(lines, 3u * cpc::Ambrel::MAX_LOGGED_IMPLAUSIBLE_READINGS);
}

}  // namespace
