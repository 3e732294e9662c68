// Cloud payment terminals: tariffs of the central system per connector and the total costs of
// sessions paid through the central system.

#include "cpc/Ambrel.hpp"

#include "framework/logging/Logger.hpp"

namespace cpc {

// Resolves the connector to its plug first, because both the cloud terminal and the HMI are looked
// up by plug. The terminal turns the raw tariff into a price table, and that table goes to the HMI
// of the same plug.
void Ambrel::receivedTariffFormCloudTerminal(int connectorId, const std::string& currency,
                                             int preAuthAmount,
                                             const nlohmann::ordered_json& tariff,
                                             const std::string& timestamp) {
    const auto plug = _getPlugFromConnectorId(connectorId);
    if (!plug) {
        logger->warning("Tariff for unknown connector " + std::to_string(connectorId) +
                        " ignored");
        return;
    }
    auto cloudTerminal = _getCloudPaymentTerminalByPlug(*plug);
    // A plug without a cloud terminal drops the tariff silently, while an unknown connector leaves
    // a warning in the log.
    if (!cloudTerminal) return;
    auto priceTable =
        cloudTerminal->receivedTariff(connectorId, currency, preAuthAmount, tariff, timestamp);
    _getHmiByPlug(*plug)->updatePrice(priceTable, *plug);
}

void Ambrel::sendTotalCostDataTransferRequest(const domain::SessionPtr& session) {
    if (!session) {
        logger->error("No session given for the total costs data transfer");
        return;
    }
    // The request is built from the dereferenced session, so the null check above has to stay
    // ahead of it.
    const auto totalCostRequest = domain::CloudTerminal::createTotalCostsRequest(*session);
    _ocppController->sendCloudEMVTotalCosts(totalCostRequest, session, false, true);
}

}  // namespace cpc
