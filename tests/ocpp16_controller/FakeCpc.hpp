#pragma once
// A charge point controller with plugs and sessions set by the test; every other operation does
// nothing.

#include "domain/CPCInterface.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ocpp::testing {

class FakeCpc : public domain::CPCInterface {
  public:

    domain::PlugMap plugs;
    // The session of each plug (its state decides the queries).
    std::map<std::string, domain::SessionPtr> sessions;

    bool useQRReceiptForEMV() const override { return false; }
    domain::PlugValuesPtr getPlugValues(const domain::PLUG& plug) const override {
        const auto it = plugs.find(plug);
        return it == plugs.end() ? nullptr : it->second;
    }
    std::string getPlugSessionUserInfo(const domain::PLUG&) override { return {}; }
    std::vector<domain::SessionPtr> getAllSessions() override {
        std::vector<domain::SessionPtr> all;
        for (const auto& [plug, s] : sessions) all.push_back(s);
        return all;
    }
    std::vector<domain::UserPtr> getAllCurrentUsers() override { return {}; }
    std::vector<domain::SessionPtr> getAllReservations() override { return {}; }
    bool backendAvailable() override { return true; }
    bool isCentralSystemAvailable() override { return false; }
    std::optional<bool> isTokenAvailable() const override { return std::nullopt; }
    std::optional<bool> isEmvAvailable() const override { return std::nullopt; }
    domain::SessionPtr getSessions(const domain::SessionQuery& query) override {
        for (const auto& s : getSessionList(query))
            if (!query.sessionId || s->sessionId == *query.sessionId) return s;
        return nullptr;
    }
    std::vector<domain::SessionPtr> getSessionList(const domain::SessionQuery& query) override {
        std::vector<domain::SessionPtr> found;
        for (const auto& [plug, s] : sessions) {
            if (!s || (query.plug && *query.plug != plug)) continue;
            if (query.sessionState &&
                std::find(query.sessionState->begin(), query.sessionState->end(), s->state) ==
                    query.sessionState->end())
                continue;
            found.push_back(s);
        }
        return found;
    }
    void scheduleShutdown(const std::optional<framework::ShutdownReasons>&) override {}
    std::optional<bool> hmiButtonPushed(const std::string&,
                                        const std::optional<domain::PLUG>&) override {
        return false;
    }
    bool onEMVCardScanned(const std::string&, std::optional<int>) override { return false; }
    void onCardScanned(const std::string&, std::optional<int>) override {}
    void refreshUiInformation() override {}
    void receivedReceiptFromTerminal(const std::string&, const std::string&,
                                     std::function<void(const std::string&)>) override {}
    void authorizationResponse(const domain::UserPtr& user, bool) override {
        responses.push_back(user);
    }
    // Every authorization answer, plug action and transaction id given, in order.
    std::vector<domain::UserPtr> responses;
    std::vector<std::pair<std::string, std::string>> plugActions;
    std::vector<std::pair<std::string, std::int64_t>> transactionIds;
    void receivedTariffFormCloudTerminal(int, const std::string&, int,
                                         const nlohmann::ordered_json&,
                                         const std::string&) override {}
    void receivedReceiptFromOCPP(std::int64_t, const std::string&, const std::string&,
                                 const std::optional<std::string>&) override {}
    bool setTransactionId(const domain::SessionPtr& session, std::int64_t transactionId) override {
        transactionIds.emplace_back(session->sessionId, transactionId);
        session->transactionId = transactionId;
        writeSessionsNow();  // as the store does
        return true;
    }
    // What the session file holds by session id: each session's stored form at the last
    // writeSessionsNow (a transaction id given writes it too).
    std::map<std::string, nlohmann::ordered_json> written;
    void writeSessionsNow() override {
        for (const auto& [plug, s] : sessions)
            if (s) written[s->sessionId] = *s;
    }
    void createReservation(const domain::PLUG&, int, const std::string&,
                           const std::optional<std::string>&, const std::optional<std::string>&,
                           const std::optional<std::string>&, domain::ActionCallback, bool) override {}
    bool removeReservation(int) override { return false; }
    void addPriceCalculatorToCloudPaymentSession(const domain::SessionPtr&) override {}
    void actionOnPlug(const std::string& action, const std::optional<domain::PLUG>& plug,
                      const domain::UserPtr&, domain::ActionCallback) override {
        plugActions.emplace_back(action, plug.value_or(""));
    }
    void startedMidTransaction(const domain::PLUG&, const domain::EichrechtTransactionDataPtr&,
                               const std::optional<std::string>&) override {}
    void stoppedMidTransaction(const domain::PLUG&, const domain::EichrechtTransactionDataPtr&,
                               const std::optional<std::string>&) override {}
    void initializedMidController(const domain::MeterInformation&,
                                  const std::optional<domain::MidInitError>&) override {}
    void midControllerFailureOnPlugs(const std::vector<domain::PLUG>&,
                                     const std::string&) override {}
    void midControllerFailureOnPlugsCleared(const std::vector<domain::PLUG>&) override {}
    std::vector<domain::EndedSessionInfo> getEndedTransactionInfo() override { return {}; }
    bool getMidControllerActive() const override { return false; }
    void removeOldSessions() override {}
    void stopAllTransactions() override {}
    std::string getAdditionalErrorInfo(const domain::PLUG&) const override { return {}; }
    void updateAuthenticationMethods(const domain::PLUG&, const domain::PlugValuesPtr&) override {}
    bool midTransactionHandlingNeeded(const domain::PLUG&) const override { return false; }
    bool midTransactionHandlingNeeded(const std::vector<domain::PLUG>&) const override {
        return false;
    }
    bool midUIisLegalRelevantForPlug(const domain::PLUG&) override { return false; }
    bool midFMUsedForPlug(const domain::PLUG&) const override { return false; }
    void setPersistentMalfunction() override {}
};

}  // namespace ocpp::testing
