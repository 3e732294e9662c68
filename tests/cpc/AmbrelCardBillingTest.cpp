// What a payment card is charged: the price of the energy the session billed, across a restart,
// a meter register that goes back and a price limit; never below 0, never above the authorized
// amount. A 0.5 per kWh flat tariff, one recording card terminal.

#include "CpcHarness.hpp"

#include "cpc/FlatPriceCalculator.hpp"
#include "cpc/ReceiptItemsGenerator.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

const std::string CARD = "4111111111111111";

// A card terminal that keeps the session file as it is when a capture goes: the file a restart
// right after the capture would find.
class CapturingTerminal : public RecordingTerminal {
  public:
    using RecordingTerminal::RecordingTerminal;
    void clearTransaction(const std::string& idTag, double amount, double energy,
                          const domain::SessionPtr& session) override {
        RecordingTerminal::clearTransaction(idTag, amount, energy, session);
        if (sessionsFile.empty()) return;
        std::error_code ec;
        std::filesystem::copy_file(sessionsFile, fileAtCapture,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) ADD_FAILURE() << "no session file at the capture: " << ec.message();
    }
    std::filesystem::path sessionsFile;
    std::filesystem::path fileAtCapture;
};

struct CardBilling {
    CpcHarness h;

    std::shared_ptr<CapturingTerminal> payter;
    std::shared_ptr<RecordingCloudTerminal> cloud;

    // `cloudPayment`: no card payment, a cloud terminal instead of the card terminal.
    explicit CardBilling(double chargingPower = 50000.0, double energyTotal = 0.0,
                         bool cloudPayment = false) {
        h.set("Dispenser/Pricing/EnergyPrice", 0.5);
        if (cloudPayment) {
            h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
            h.addTerminal(0, "RFID");
            cloud = h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
        } else {
            h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
            payter = h.addTerminal<CapturingTerminal>(0, "Payter",
                                                      {domain::AuthenticationMethods::EMV});
        }
        auto plug = simPlug("Plug0", 1);
        plug.chargingPower = chargingPower;
        plug.energyTotal = energyTotal;
        // The vehicle is still plugged in after a restart.
        plug.vehicleFile = h.dir / "vehicle-Plug0";
        h.addPlug(plug, 0);
        h.boot(1.0);
    }
    // A card session charging on the plug from `startWh` on, authorized for `authorized`.
    domain::SessionPtr charging(double startWh, double authorized = 50.0) {
        auto card = h.chargeOn("Plug0");
        EXPECT_NE(card, nullptr);
        if (!card) return card;
        card->user = std::make_shared<domain::User>(CARD);
        card->user->bIsEMV = true;
        card->maxPrice = authorized;
        card->priceCalculator = h.cpc->_priceManager->getNewPriceCalculator("Plug0");
        card->transactionStart = {.time = h.loop.wallSeconds(), .energy = startWh};
        setTotal(startWh);
        return card;
    }
    void setTotal(double wh) {
        h.sim->mutableValues("Plug0").statistics[domain::PlugStatistics::ENERGY_TOTAL] = wh;
    }
    std::vector<std::string> captures() const {
        return h.events.starting("Payter.clearTransaction");
    }
    // The charger goes (its session file written) and comes back with the plug's register at
    // `energyTotal`.
    void restart(double energyTotal) {
        h.cpc->_sessions->writeFileNow();
        h.cpc.reset();
        h.sim.reset();
        h.simPlugs[0].energyTotal = energyTotal;
        h.boot(1.0);
        h.loop.advance(2.0);
    }
};

// The price calculator is not stored with the session: the recovered session is priced, its
// receipt written and its settlement itemised on the energy its StopTransaction reports, not
// on the last price saved before the power went.
TEST(AmbrelCardBilling, ASessionRecoveredAfterAPowerLossIsCapturedOnItsBilledEnergy) {
    CardBilling w(0.0);
    auto card = w.charging(0.0);
    ASSERT_NE(card, nullptr);
    w.setTotal(2000.0);
    w.h.loop.advance(2.0);
    ASSERT_DOUBLE_EQ(card->currentPrice, 1.0);
    const std::string id = card->sessionId;
    card.reset();
    // The vehicle charged on to 9 kWh before the power went.
    w.restart(9000.0);
    ASSERT_EQ(w.captures(), std::vector<std::string>{"Payter.clearTransaction(" + CARD +
                                                      ",4.500000)"});
    auto recovered = w.h.cpc->getSessions({.sessionId = id});
    ASSERT_NE(recovered, nullptr);
    EXPECT_EQ(recovered->stopReason, Sessions::STOPREASON_POWER_LOSS);
    EXPECT_EQ(recovered->transactionStop.energy, 9000.0);
    ASSERT_NE(recovered->priceCalculator, nullptr);
    const auto ended = w.h.cpc->getEndedTransactionInfo();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back()->at("receipt").value("TotalPrice", -1.0), 4.5);
    // The settlement carries the receipt's components.
    w.h.cpc->_receiptItemsGenerator =
        std::make_unique<cpc::ReceiptItemsGenerator>(cpc::ReceiptItemsGenerator::Options{});
    w.h.cpc->onSettlement(
        0, recovered,
        domain::PaymentDataTransferRequest{
            .type = domain::PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST,
            .TotalPrice = 4.5});
    ASSERT_FALSE(w.h.ocpp->sent.empty());
    const auto& components = w.h.ocpp->sent.back().Components;
    EXPECT_TRUE(components.is_array() && !components.empty()) << components.dump();
}

// A register below the start (a meter swapped or reset while the charger was off, a faulty
// meter): nothing below the start is billed or captured. Found after a restart it is a meter
// error; while charging it is one only once it stays (the stop came before).
TEST(AmbrelCardBilling, ARegisterThatGoesBackCapturesNothingBelowZeroAndIsAMeterError) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "while charging");
        CardBilling w;
        auto card = w.charging(5000.0);
        ASSERT_NE(card, nullptr);
        const std::string id = card->sessionId;
        w.h.actions.clear();
        if (restart) {
            card.reset();
            w.restart(1000.0);
            card = w.h.cpc->getSessions({.sessionId = id});
            ASSERT_NE(card, nullptr);
        } else {
            w.setTotal(1000.0);
            w.h.loop.advance(2.0);
            EXPECT_DOUBLE_EQ(card->energy, 0.0);
            EXPECT_DOUBLE_EQ(card->currentPrice, 0.0);
            w.h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
            w.h.loop.advance(2.0);
            w.h.sim->plugOut("Plug0");
            w.h.loop.advance(2.0);
        }
        EXPECT_EQ(card->state, Sessions::FINISHED);
        EXPECT_EQ(w.captures(),
                  std::vector<std::string>{"Payter.clearTransaction(" + CARD + ",0.000000)"});
        EXPECT_DOUBLE_EQ(card->energy, 0.0);
        // meterStop is the start, never below it.
        EXPECT_EQ(card->transactionStop.energy, 5000.0);
        const auto ended = w.h.cpc->getEndedTransactionInfo();
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back()->at("receipt").value("TotalPrice", -1.0), 0.0);
        EXPECT_EQ(ended.back()->at("receipt").value("energy", -1.0), 0.0);
        int meterErrors = 0;
        for (const auto& a : w.h.actions)
            meterErrors += a.plug == "Plug0" && a.action == PLUG_ACTION::SET_ERROR_ACTION &&
                           a.errorCode == domain::ErrorCodes::ERROR_MEASUREMENT_UNIT;
        EXPECT_EQ(meterErrors, restart ? 1 : 0);
        EXPECT_EQ(w.h.cpc->getAdditionalErrorInfo("Plug0"),
                  restart ? cpc::Ambrel::METER_WENT_BACK : std::string());
    }
}

// The energy drawn while the plug ramps down comes on top of the price at the stop: the stop
// comes early enough, and the capture is never above the authorized amount.
TEST(AmbrelCardBilling, APriceLimitNeverCapturesAboveTheAuthorizedAmount) {
    for (const double power : {50000.0, 350000.0}) {
        SCOPED_TRACE(power);
        CardBilling w(power);
        auto card = w.charging(0.0, 1.0);
        ASSERT_NE(card, nullptr);
        for (int i = 0; i < 600 && card->state == Sessions::TRANSACTION_RUNNING; ++i)
            w.h.loop.advance(1.0);
        ASSERT_EQ(card->state, Sessions::TRANSACTION_STOPPED);
        w.h.sim->plugOut("Plug0");
        w.h.loop.advance(2.0);
        ASSERT_EQ(card->state, Sessions::FINISHED);
        const auto captured = w.captures();
        ASSERT_EQ(captured.size(), 1u);
        const double amount = std::stod(captured[0].substr(captured[0].find(',') + 1));
        EXPECT_LE(amount, 1.0);
        // Early by the energy of the lead at this power and one reading, no more.
        const double lead = power * cpc::Ambrel::PRICE_LIMIT_STOP_LEAD / 3600.0 / 1000.0 * 0.5;
        EXPECT_GE(amount, 1.0 - lead - 0.06) << "stopped far too early";
        EXPECT_LE(card->currentPrice, 1.0);
    }
}

// A pre-authorization held back for its transaction id goes to the central system exactly
// once, whichever comes first (the settlement or the id), whether the settlement can take it out
// of the queue or not, and across a restart on the way.
TEST(AmbrelCardBilling, AHeldBackPreAuthorizationGoesOnceInEveryOrder) {
    using domain::PaymentDataTransferRequest;
    enum class Restart { None, BeforeSettlement, BeforeTheId };
    struct Case {
        const char* name;
        bool idFirst;
        bool removes;
        bool dispatches;
        Restart restart;
    };
    const Case cases[] = {
        {"removed at the settlement, then the id", false, true, true, Restart::None},
        {"removal fails at the settlement, then the id", false, false, true, Restart::None},
        {"removal and release fail, then the id", false, false, false, Restart::None},
        {"the id, then the settlement", true, false, true, Restart::None},
        {"restart, removal fails at the settlement, then the id", false, false, true, Restart::BeforeSettlement},
        {"removal fails at the settlement, restart, then the id", false, false, true, Restart::BeforeTheId},
        {"the id, restart, then the settlement", true, false, true, Restart::BeforeSettlement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardBilling w;
        auto card = w.charging(0.0);
        ASSERT_NE(card, nullptr);
        const std::string id = card->sessionId;
        w.h.cpc->_sendPaymentRelatedDataTransferRequest(
            {.type = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}, card, true);
        ASSERT_EQ(w.h.ocpp->queued.size(), 1u);
        const auto restart = [&] {
            card.reset();
            w.restart(0.0);
            card = w.h.cpc->getSessions({.sessionId = id});
            ASSERT_NE(card, nullptr);
        };
        if (c.idFirst) w.h.ocpp->transactionIdArrived(card, 42);
        if (c.restart == Restart::BeforeSettlement) restart();
        w.h.ocpp->removeSucceeds = c.removes;
        w.h.ocpp->dispatchSucceeds = c.dispatches;
        w.h.cpc->_receiptItemsGenerator =
            std::make_unique<cpc::ReceiptItemsGenerator>(cpc::ReceiptItemsGenerator::Options{});
        w.h.cpc->onSettlement(
            0, card, PaymentDataTransferRequest{.type = PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST});
        if (c.restart == Restart::BeforeTheId) restart();
        if (!c.idFirst) w.h.ocpp->transactionIdArrived(card, 42);

        std::vector<std::string> sent;
        for (const auto& r : w.h.ocpp->sent) {
            sent.push_back(r.type);
            EXPECT_EQ(r.sessionId, id) << r.type;
        }
        if (c.dispatches || c.removes || c.idFirst)
            EXPECT_EQ(sent, (std::vector<std::string>{PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST,
                                                      PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST}));
        else  // it stays with the queue, which lets it go with the id
            EXPECT_EQ(sent, (std::vector<std::string>{PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST,
                                                      PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}));
        EXPECT_TRUE(w.h.ocpp->queued.empty());
    }
}

}  // namespace

namespace {

using namespace cpctest;
using domain::Sessions;

// A session recovered after a restart is priced as it began: on the tariff it started with
// (which the session file keeps), also a cloud-paid one whose terminal's tariff was held only in
// memory; and a capture is never repeated by a restart right after it.
TEST(AmbrelCardBilling, ARecoveredSessionIsCapturedOnceAtItsStartTariff) {
    enum class Kind { TariffChanged, Cloud, RestartAtTheCapture };
    const std::pair<const char*, Kind> cases[] = {
        {"tariff changed during the outage", Kind::TariffChanged},
        {"a cloud session", Kind::Cloud},
        {"a restart between the capture and its flag", Kind::RestartAtTheCapture},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        CardBilling w(0.0, 0.0, kind == Kind::Cloud);
        domain::SessionPtr session;
        if (kind == Kind::Cloud) {
            session = w.h.chargeOn("Plug0");
            ASSERT_NE(session, nullptr);
            session->user = std::make_shared<domain::User>("CLOUD-1");
            session->user->bIsCloudPayment = true;
            w.cloud->priceTable = std::make_shared<domain::PriceTable>(domain::PriceTable{
                .currency = "EUR", .cvmFreeLimit = 20, .tariff = {{"energyPrice", 0.5}}});
            w.h.cpc->addPriceCalculatorToCloudPaymentSession(session);
            session->transactionStart = {.time = w.h.loop.wallSeconds(), .energy = 0.0};
        } else {
            session = w.charging(0.0);
            ASSERT_NE(session, nullptr);
        }
        w.setTotal(2000.0);
        w.h.loop.advance(2.0);
        EXPECT_DOUBLE_EQ(session->currentPrice, 1.0);
        const std::string id = session->sessionId;

        double due = 0.0;
        if (kind == Kind::RestartAtTheCapture) {
            w.payter->sessionsFile = w.h.cpc->_sessions->file();
            w.payter->fileAtCapture = w.h.dir / "sessions-at-capture.json";
            w.h.sim->setState("Plug0", domain::PlugValues::S_CHARGING_END);
            w.h.sim->plugOut("Plug0");
            w.h.loop.advance(2.0);
            ASSERT_EQ(session->state, Sessions::FINISHED);
            ASSERT_EQ(w.captures().size(), 1u);
            // The charger goes right after the capture went: it comes back on the file as it
            // was then.
            session.reset();
            w.h.cpc.reset();
            w.h.sim.reset();
            std::filesystem::copy_file(w.payter->fileAtCapture, w.payter->sessionsFile,
                                       std::filesystem::copy_options::overwrite_existing);
            w.h.boot(1.0);
            w.h.loop.advance(2.0);
            due = 1.0;
        } else {
            session.reset();
            // The tariff is raised during the outage; the cloud terminal's is gone with it.
            w.h.set("Dispenser/Pricing/EnergyPrice", 0.8);
            if (w.cloud) w.cloud->priceTable = nullptr;
            w.restart(kind == Kind::Cloud ? 8000.0 : 9000.0);
            due = kind == Kind::Cloud ? 4.0 : 4.5;
        }

        if (kind == Kind::Cloud) {
            auto recovered = w.h.cpc->getSessions({.sessionId = id});
            ASSERT_NE(recovered, nullptr);
            ASSERT_NE(recovered->priceCalculator, nullptr);
            EXPECT_DOUBLE_EQ(recovered->currentPrice, due);
            w.h.cpc->sendTotalCostDataTransferRequest(recovered);
            ASSERT_EQ(w.h.ocpp->totalCosts.size(), 1u);
            EXPECT_DOUBLE_EQ(std::get<0>(w.h.ocpp->totalCosts.front()).TotalPrice, due);
        } else {
            EXPECT_EQ(w.captures(), std::vector<std::string>{"Payter.clearTransaction(" + CARD + "," +
                                                              std::to_string(due) + ")"});
        }
        if (kind != Kind::RestartAtTheCapture) {
            const auto ended = w.h.cpc->getEndedTransactionInfo();
            ASSERT_FALSE(ended.empty());
            EXPECT_EQ(ended.back()->at("receipt").value("TotalPrice", -1.0), due)
                << ended.back()->dump();
        }
    }
}

}  // namespace

namespace {

using namespace cpctest;

// A price above the authorized amount: the card pays the amount, and the receipt and the
// settlement's components say what it paid, not the price of the energy.
TEST(AmbrelCardBilling, ACappedCaptureIsWhatTheReceiptAndTheSettlementSay) {
    CardBilling w(0.0);
    auto card = w.charging(0.0, 1.0);
    ASSERT_NE(card, nullptr);
    w.setTotal(2100.0);
    w.h.loop.advance(2.0);
    w.h.sim->plugOut("Plug0");
    w.h.loop.advance(2.0);
    ASSERT_EQ(card->state, domain::Sessions::FINISHED);
    EXPECT_EQ(w.captures(),
              std::vector<std::string>{"Payter.clearTransaction(" + CARD + ",1.000000)"});
    const auto ended = w.h.cpc->getEndedTransactionInfo();
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back()->at("receipt").value("TotalPrice", -1.0), 1.0);
    EXPECT_EQ(ended.back()->at("receipt").value("energy", -1.0), 2.1);
    w.h.cpc->_receiptItemsGenerator =
        std::make_unique<cpc::ReceiptItemsGenerator>(cpc::ReceiptItemsGenerator::Options{});
    w.h.cpc->onSettlement(
        0, card,
        domain::PaymentDataTransferRequest{
            .type = domain::PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST,
            .TotalPrice = 1.0});
    ASSERT_FALSE(w.h.ocpp->sent.empty());
    const auto& components = w.h.ocpp->sent.back().Components;
    bool total = false;
    for (const auto& component : components)
        if (component.value("name", "") == "TotalPrice") {
            total = true;
            EXPECT_EQ(component.at("value"), 1.0) << components.dump();
        }
    EXPECT_TRUE(total) << components.dump();
}

}  // namespace
