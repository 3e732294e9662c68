#pragma once
// The explorer's payment terminal: the least stand-in for the card terminal hardware on the
// charger's own card payment path. A card presented goes to the charge point controller as a
// payment card (onEMVCardScanned); the terminal answers its pre-authorization a moment later
// (onEMVCardChecked, with the amount authorized and the pre-authorization record), and settles a
// capture a moment after the charger asked for it (onSettlement with the amount captured, then
// the terminal's receipt). Its faults: it declines the next card, fails the next capture (no
// settlement), or never answers the next card. Everything it was asked is kept, so that the
// world checks what was captured for each session.

#include "cpc/Ambrel.hpp"
#include "domain/PaymentDataTransferRequest.hpp"
#include "domain/Session.hpp"
#include "domain/TerminalI.hpp"
#include "domain/User.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace explorer {

class PaymentTerminal final : public domain::TerminalI {
  public:
    // A pre-authorization the terminal answered Accepted.
    struct Authorization {
        std::string card;
        double amount = 0.0;
    };
    // What the charger asked the terminal to capture (an amount of 0 releases the funds).
    struct Capture {
        std::string card;
        std::string sessionId;
        double amount = 0.0;
        double at = 0.0;
        bool failed = false;
        // Asked while the card's pre-authorization was still under way: there were no funds
        // to capture or release yet.
        bool beforeAuthorization = false;
    };

    // `now`: the world's virtual seconds.
    explicit PaymentTerminal(std::function<double()> now) : now_(std::move(now)) {}

    // The charge point controller the terminal answers to (again after a restart).
    void attach(const std::shared_ptr<cpc::Ambrel>& cpc) { cpc_ = cpc; }

    // The next card: declined, never answered; the next capture: failed.
    void declineNext() { declineNext_ = true; }
    void silentNext() { silentNext_ = true; }
    void failNextCapture() { failNextCapture_ = true; }
    void behave() { declineNext_ = silentNext_ = failNextCapture_ = false; }

    // A new card at the terminal, whose issuer authorizes `amount`; its number.
    std::string present(double amount) {
        const std::string card = fmt::format("41110000{:08d}", ++cards_);
        auto cpc = cpc_.lock();
        if (!cpc || !cpc->onEMVCardScanned(card, 0)) return card;
        if (silentNext_) {
            silentNext_ = false;
            return card;
        }
        checks_.push_back({card, amount, !declineNext_, now_() + kAnswerSeconds});
        declineNext_ = false;
        return card;
    }

    // Answers what is due: pre-authorizations, then settlements.
    void tick() {
        auto cpc = cpc_.lock();
        if (!cpc) return;
        const double t = now_();
        for (std::size_t i = 0; i < checks_.size();) {
            if (checks_[i].due > t) {
                ++i;
                continue;
            }
            const Check c = checks_[i];
            checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(i));
            if (c.accept) authorizations_[c.card] = {c.card, c.amount};
            cpc->onEMVCardChecked(
                c.card, c.accept, c.accept ? c.amount : 0.0,
                c.accept ? std::optional<std::string>("FIN-" + c.card.substr(8)) : std::nullopt,
                0, c.accept ? std::nullopt : std::optional<std::string>("Declined"),
                domain::PaymentDataTransferRequest{
                    .type = domain::PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST});
        }
        for (std::size_t i = 0; i < settlements_.size();) {
            if (settlements_[i].due > t) {
                ++i;
                continue;
            }
            const Settlement s = settlements_[i];
            settlements_.erase(settlements_.begin() + static_cast<std::ptrdiff_t>(i));
            // The session the charger handed over with the capture (ended and gone from its
            // store by now, as a rule).
            cpc->onSettlement(
                0, s.session,
                domain::PaymentDataTransferRequest{
                    .type = domain::PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST,
                    .TotalPrice = s.amount});
            cpc->receivedReceiptFromTerminal(s.card, fmt::format("CARD {}\nTOTAL {:.2f}",
                                                                 s.card.substr(12), s.amount));
        }
    }

    // --- the charger's side -------------------------------------------------------------------

    void ambrelReady(domain::CPCInterface&) override {}
    void startScanning() override {}
    void stopScanning() override {}
    void clearTransaction(const std::string& idTag, double amount, double,
                          const domain::SessionPtr& session) override {
        Capture capture{idTag, session ? session->sessionId : std::string(), amount, now_(),
                        failNextCapture_ && amount > 0.0, !authorizations_.contains(idTag)};
        if (capture.failed) failNextCapture_ = false;
        captures_.push_back(capture);
        // A restart between the capture and what the charger records of it comes here.
        if (onCapture) onCapture(capture);
        if (!capture.failed && amount > 0.0 && session)
            settlements_.push_back({capture.card, session, amount, now_() + kAnswerSeconds});
    }
    domain::AuthenticationTerminalType terminalType() const override {
        return domain::AuthenticationTerminalType::PAYMENT_TERMINAL;
    }
    std::vector<domain::AuthenticationMethods> availableAuthenticationMethods() const override {
        return {domain::AuthenticationMethods::EMV};
    }
    std::string toString() const override { return "ExplorerTerminal"; }

    // --- what happened ------------------------------------------------------------------------

    const std::vector<Capture>& captures() const { return captures_; }
    int cardsPresented() const { return cards_; }
    // Per card, the amount its issuer authorized (cards declined or never answered: none).
    const std::map<std::string, Authorization>& authorizations() const { return authorizations_; }
    // Called with every capture as the charger asks for it, before the terminal settles it.
    std::function<void(const Capture&)> onCapture;

  private:
    static constexpr double kAnswerSeconds = 2.0;
    struct Check {
        std::string card;
        double amount;
        bool accept;
        double due;
    };
    struct Settlement {
        std::string card;
        domain::SessionPtr session;
        double amount;
        double due;
    };

    std::function<double()> now_;
    std::weak_ptr<cpc::Ambrel> cpc_;
    int cards_ = 0;
    bool declineNext_ = false;
    bool silentNext_ = false;
    bool failNextCapture_ = false;
    std::vector<Check> checks_;
    std::vector<Settlement> settlements_;
    std::vector<Capture> captures_;
    std::map<std::string, Authorization> authorizations_;
};

}  // namespace explorer
