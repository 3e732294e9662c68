#include "domain/CloudTerminal.hpp"

namespace domain {

PaymentDataTransferRequest CloudTerminal::createTotalCostsRequest(const Session& session) {
    PaymentDataTransferRequest request;
    request.type = PaymentDataTransferRequest::CLOUD_EMV_TOTAL_COSTS;
    if (session.transactionId) request.transactionId = std::to_string(*session.transactionId);
    request.sessionId = session.sessionId;
    request.ConnectorId = session.connectorId.value_or(0);
    request.TotalPrice = session.currentPrice;
    return request;
}

}  // namespace domain
