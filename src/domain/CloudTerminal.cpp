#include "domain/CloudTerminal.hpp"

#include <algorithm>

namespace domain {

PaymentDataTransferRequest CloudTerminal::createTotalCostsRequest(const Session& session) {
    PaymentDataTransferRequest request;
    request.type = PaymentDataTransferRequest::CLOUD_EMV_TOTAL_COSTS;
    if (session.transactionId) request.transactionId = std::to_string(*session.transactionId);
    request.sessionId = session.sessionId;
    request.ConnectorId = session.connectorId.value_or(0);
    // The price of the energy as it stands, never below 0 (a session's own price is brought up
    // to date only where a limit is watched).
    request.TotalPrice = std::max(
        session.priceCalculator ? session.priceCalculator->calculatePrice(session) : session.currentPrice,
        0.0);
    return request;
}

}  // namespace domain
