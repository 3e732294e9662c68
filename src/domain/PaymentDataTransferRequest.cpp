/*
 * Gives a request's kind and ids as JSON text, leaving out price, receipt components and terminal
 * data.
 */
#include "domain/PaymentDataTransferRequest.hpp"

namespace domain {

std::string PaymentDataTransferRequest::toString() const {
    // A missing transactionId becomes null, so the key is present either way.
    nlohmann::ordered_json j = {{"type", type},
                                {"transactionId", transactionId ? nlohmann::ordered_json(*transactionId)
                                                                : nlohmann::ordered_json()},
                                {"sessionId", sessionId},
                                {"ConnectorId", ConnectorId}};
    return j.dump();
}

}  // namespace domain
