#pragma once
// A payment data transfer toward the central system, built by a payment terminal: the card's
// pre-authorization or its settlement. The controller fills in the ids of the session.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace domain {

struct PaymentDataTransferRequest {
    static inline const std::string LOCAL_EMV_PRE_AUTHORIZATION_REQUEST =
        "LocalEMVPreAuthorizationRequest";
    static inline const std::string LOCAL_EMV_SETTLEMENT_REQUEST = "LocalEMVSettlementRequest";
    static inline const std::string CLOUD_EMV_TOTAL_COSTS = "CloudEMVTotalCosts";

    // The record kind; also the data transfer's message id.
    std::string type = {};
    std::optional<std::string> vendorId = std::nullopt;
    // The OCPP transaction id as text; none until the transaction has one.
    std::optional<std::string> transactionId = std::nullopt;
    std::string sessionId = {};
    int ConnectorId = 0;
    // The settled total (settlement and total costs).
    double TotalPrice = 0.0;
    // Receipt components of a settlement.
    nlohmann::ordered_json Components = nullptr;
    // Further fields of the terminal, sent as they are.
    nlohmann::ordered_json data = nlohmann::ordered_json::object();

    bool isPreAuthorization() const { return type == LOCAL_EMV_PRE_AUTHORIZATION_REQUEST; }
    std::string toString() const;
};

}  // namespace domain
