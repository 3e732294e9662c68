#pragma once
// A cloud payment terminal: the user pays through the central system's payment service; the
// terminal keeps the tariff per connector and the selection of cloud payment.

#include "domain/PaymentDataTransferRequest.hpp"
#include "domain/PriceTable.hpp"
#include "domain/Session.hpp"
#include "domain/TerminalI.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace domain {

class CloudTerminal : public TerminalI {
  public:
    AuthenticationTerminalType terminalType() const override {
        return AuthenticationTerminalType::CLOUD_TERMINAL;
    }
    virtual void selectCloudPayment(int connectorId) = 0;
    virtual void unSelectCloudPayment(int connectorId) = 0;
    virtual void stopCloudPayment(int connectorId) = 0;
    // Takes a tariff of the central system for the connector; gives its price table.
    virtual PriceTablePtr receivedTariff(int connectorId, const std::string& currency,
                                         int preAuthAmount, const nlohmann::ordered_json& tariff,
                                         const std::string& timestamp) = 0;
    virtual PriceTablePtr getPriceTable(int connectorId) = 0;

    // The total costs of a session paid this way, as a data transfer to the central system.
    static PaymentDataTransferRequest createTotalCostsRequest(const Session& session);
};

}  // namespace domain
