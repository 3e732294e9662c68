#pragma once
// The controller of the core tests with a charge point controller that records plug actions
// and shutdown requests; `call` hands one central-system request to the request table as the
// link does and gives its answer.

#include "tests/ocpp16_controller/ControllerFixture.hpp"

#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ocpp::testing {

class RecordingCpc : public FakeCpc {
  public:
    void actionOnPlug(const std::string& action, const std::optional<domain::PLUG>& plug,
                      const domain::UserPtr& user, domain::ActionCallback callback) override {
        actions.emplace_back(action, plug.value_or(""));
        users.push_back(user);
        if (onAction) onAction(action, plug.value_or(""), user);
        callbacks.push_back(std::move(callback));
        if (actionAnswer) callbacks.back()(*actionAnswer);
    }
    void scheduleShutdown(const std::optional<framework::ShutdownReasons>& reason) override {
        shutdowns.push_back(reason.value_or(framework::ShutdownReasons::UNKNOWN));
    }
    void receivedTariffFormCloudTerminal(int connectorId, const std::string& currency, int amount,
                                         const nlohmann::ordered_json& tariff,
                                         const std::string& timestamp) override {
        tariffs.push_back({{"connectorId", connectorId}, {"currency", currency},
                           {"preAuthAmount", amount}, {"tariff", tariff},
                           {"timestamp", timestamp}});
    }
    void receivedReceiptFromOCPP(std::int64_t transactionId, const std::string& link,
                                 const std::string& timestamp,
                                 const std::optional<std::string>& text) override {
        receipts.push_back({{"transactionId", transactionId}, {"receiptLink", link},
                            {"timestamp", timestamp}, {"text", text.value_or("")}});
    }

    // A reservation as the charge point controller received it.
    struct Reservation {
        std::string plug;
        int id = 0;
        std::string idTag;
        std::optional<std::string> parentIdTag;
        std::optional<std::string> expiryDate;
        bool wholeCharger = false;
    };
    void createReservation(const domain::PLUG& plug, int id, const std::string& uid,
                           const std::optional<std::string>& parentIdTag,
                           const std::optional<std::string>& expireDate,
                           const std::optional<std::string>&,
                           domain::ActionCallback callback, bool wholeCharger) override {
        reservations.push_back({plug, id, uid, parentIdTag, expireDate, wholeCharger});
        callbacks.push_back(std::move(callback));
        if (actionAnswer) callbacks.back()(*actionAnswer);
    }
    bool removeReservation(int id) override {
        return std::erase_if(reservations, [id](const Reservation& r) { return r.id == id; }) > 0;
    }

    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<domain::UserPtr> users;
    // Runs before the action is answered.
    std::function<void(const std::string&, const std::string&, const domain::UserPtr&)> onAction;
    std::vector<Reservation> reservations;
    std::vector<domain::ActionCallback> callbacks;
    std::optional<std::string> actionAnswer;
    std::vector<framework::ShutdownReasons> shutdowns;
    std::vector<nlohmann::ordered_json> tariffs;
    std::vector<nlohmann::ordered_json> receipts;
};

class RequestsFixture : public ControllerFixture {
  protected:
    RequestsFixture();

    // Builds the request of `action` from `payload` as the link does and calls its entry; the
    // answer when given at once (the work after it has not run yet).
    framework::Deferred dispatch(const std::string& action, const Json& payload);
    MessagePtr call(const std::string& action, const Json& payload);
    // The payload of the answer (Error records: {"ErrorCode": ...}).
    Json answerPayload(const std::string& action, const Json& payload);

    // Starts the controller on `rec` (instead of the plain fake).
    void startRecording();

    RecordingCpc rec;
};

}  // namespace ocpp::testing
