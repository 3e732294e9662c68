// Settlement of payment-card sessions: the pre-authorization and settlement data transfers
// toward the central system and payment problems as status notifications.

#include "cpc/Ambrel.hpp"

#include "framework/logging/Logger.hpp"

namespace cpc {

using domain::PaymentDataTransferRequest;

namespace {

constexpr std::size_t STATUS_INFO_LENGTH = 50;

}  // namespace

// Works in two modes. Without a settlement request it only withdraws the session's pending
// pre-authorization. With one, it first gets a still pending pre-authorization on its way and then
// sends the settlement, so the two are handed over in that order. The terminal index is used for
// the log alone.
void Ambrel::onSettlement(std::optional<int> terminalIndex, const domain::SessionPtr& session,
                          std::optional<PaymentDataTransferRequest> ocppDataTransferRequest) {
    if (!session) {
        logger->error("No `Session` instance provided in `onSettlement`. Can not send DTM!");
        return;
    }
    logger->info("EMV session settled on terminal: " +
                 (terminalIndex ? std::to_string(*terminalIndex) : std::string("None")) +
                 ", session: " + session->sessionId);
    const auto& preAuthType = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST;
    if (!ocppDataTransferRequest) {
        // Without a recorded UUID there is no queue entry to look for, so the session is left as
        // it is.
        if (!session->localEMVPreAuthorizationRequestUuid) return;
        const auto uuid = *session->localEMVPreAuthorizationRequestUuid;
        if (_ocppController->removeRequest(uuid, preAuthType)) {
            logger->info("EMV session settlement - removed pending pre-auth DTM request: " + uuid);
            // Cleared only once the queue has given the request up; after a failed removal the
            // session keeps its UUID.
            session->localEMVPreAuthorizationRequestUuid.reset();
        } else {
            logger->info(
                "EMV session settlement - no DTM UUID on record for EMVPreAuthorizationRequest");
        }
        return;
    }
    if (session->localEMVPreAuthorizationRequestUuid) {
        // A copy, since sending the pre-authorization again below can replace the UUID stored in
        // the session.
        const auto uuid = *session->localEMVPreAuthorizationRequestUuid;
        // Fetched before the removal, because the resend needs the request's content after it has
        // left the queue.
        if (auto pending = _ocppController->pendingRequestExists(uuid, preAuthType)) {
            logger->info("EMV session settlement - found pending DTM request (" + uuid +
                         ") of type " + pending->type + " with " + pending->toString());
            const bool removed = _ocppController->removeRequest(uuid, preAuthType);
            logger->info("EMV session settlement - removing pending pre-auth DTM request (" +
                         uuid + ") was " + (removed ? "successful" : "failed"));
            // It goes now, once: held back it would wait for a transaction id that may never
            // come. Out of the queue, as a copy; still in it, from there (a copy would go
            // twice once the id came).
            if (removed) {
                // Goes through the common send path, which sets the transaction id, session id and
                // connector afresh and records the new UUID in the session.
                _sendPaymentRelatedDataTransferRequest(*pending, session, false);
            } else if (_ocppController->dispatchHeldRequest(uuid, preAuthType)) {
                logger->info("EMV session settlement - pending pre-auth DTM request (" + uuid +
                             ") goes from the queue");
            } else {
                logger->warning("EMV session settlement - pending pre-auth DTM request (" + uuid +
                                ") neither removed nor let go: it stays with the queue");
            }
        }
    }
    // Stays an empty object when the total price is zero or less, or when the session has no price
    // calculator. The components are generated in either case: a TotalPrice of 0 passes {} to the
    // generator.
    nlohmann::ordered_json receipt = nlohmann::ordered_json::object();
    if (ocppDataTransferRequest->TotalPrice > 0 && session->priceCalculator)
        receipt = session->priceCalculator->getReceipt(*session);
    // The exception keeps a settlement without components from being sent. The pre-authorization
    // handling above has already taken effect by then.
    if (!_receiptItemsGenerator)
        throw std::logic_error("settlement record without a receipt items generator");
    ocppDataTransferRequest->Components =
        _receiptItemsGenerator->generateLocalEMVSettlementComponents(receipt);
    logger->info("EMV session settlement - sending settlement DTM request");
    _sendPaymentRelatedDataTransferRequest(std::move(*ocppDataTransferRequest), session, false);
}

// Takes the request by value, so the ids are filled in on its own copy and the caller's request
// stays unchanged unless it was moved in. Values already set for transaction, session and
// connector are overwritten from the session.
void Ambrel::_sendPaymentRelatedDataTransferRequest(PaymentDataTransferRequest request,
                                                    const domain::SessionPtr& session,
                                                    bool noDispatch) {
    if (!session) {
        logger->info("ERROR: No Session object to send payment related DataTransfer request");
        return;
    }
    // No transaction id until the transaction has one; the request queue fills it in for a
    // held-back request.
    if (session->transactionId)
        request.transactionId = std::to_string(*session->transactionId);
    else
        request.transactionId.reset();
    request.sessionId = session->sessionId;
    // A session without a connector is reported with connector 0.
    request.ConnectorId = session->connectorId.value_or(0);
    const bool isPreAuth = request.isPreAuthorization();
    auto uuid = _ocppController->sendDataTransferRequest(request, session, noDispatch);
    // Only a pre-authorization leaves its UUID in the session, where onSettlement later uses it to
    // find the request in the queue. A settlement passing through here does not touch that value.
    if (isPreAuth) session->localEMVPreAuthorizationRequestUuid = std::move(uuid);
}

// The log gets the full message, the central system a shortened one: of 60 characters the first 50
// are sent, while a message of 20 goes out whole.
void Ambrel::sendPaymentRelatedStatusMessage(const std::string& infoMessage,
                                             const std::string& statusCode) {
    logger->info("Sending payment related `Status Notification` request: " + infoMessage +
                 " with status code: " + statusCode);
    // The info field of a StatusNotification holds 50 characters.
    std::string info = infoMessage.substr(0, STATUS_INFO_LENGTH);
    _ocppController->sendHardwareSoftwareComponentProblem(info, statusCode);
}

}  // namespace cpc
