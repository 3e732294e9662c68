// OCPProtocol: the replay of the requests kept across a restart, one offline request on the wire
// at a time, and the answer handling of every re-sent request.

#include "domain/OCPPTransaction.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"

#include <fmt/format.h>

namespace ocpp {

namespace {

// Gives an empty string for a value that is no text, so an idTagInfo without a status reads as "no
// status" further down and does not stop a session.
std::string textOf(const Value& value) { return value.isText() ? std::string(value.text()) : std::string(); }

}  // namespace

// Gives the requests restored from file an outcome handler and a dispatcher, and moves them from
// READ_FROM_FILE to OPEN. It can run again at any time, since it selects by that status:
// callbackResendOCPPRequests calls it once a start's answer has brought a transaction id, to pick
// up the stops and meter values that were left waiting for it.
void OCPProtocol::refreshOCPPRequestFromFile() {
    const auto rebuilt = requestHandler_.getRequests(
        {.status = OCPPRequest::READ_FROM_FILE, .bOfflineRequest = true});
    // Counts the requests that pass the filters, while setUp counts those the queue accepted; the
    // log line therefore also appears with 0 when requests were reached but none could be set up.
    std::size_t reached = 0;
    std::size_t setUp = 0;
    for (const OCPPRequestPtr& request : rebuilt) {
        if (!request->reqMsg) continue;
        // A persistent request of another kind (a vehicle id) goes again as it is.
        if (!isOwnClassIn(TRANSACTION_RELATED_MESSAGES, *request->reqMsg) && !request->bPersistent)
            continue;
        // A StartTransaction (no id field) goes; a stop or meter values only with a real id; a
        // billing transfer goes as it is (also of a payment without a transaction).
        const Value* id = request->reqMsg->find("transactionId");
        const bool validId = id != nullptr && id->isJson() && isValidOCPPTransactionId(id->json());
        // Whether the orphan is removed or left waiting, it is not sent in this pass. A waiting
        // one keeps READ_FROM_FILE, so the next call looks at it again. The loop runs over its own
        // list, which a removal from the queue does not disturb.
        if (needsTransactionId(*request->reqMsg) && !validId) {
            dropOrphan(request);
            continue;
        }
        ++reached;
        framework::Deferred dOfflineReq;
        // The handler can outlive this object, so it holds only a weak reference and checks it
        // before it touches `this`.
        dOfflineReq.addBoth([this, alive = std::weak_ptr<bool>(alive_)](std::any value) -> std::any {
            if (auto a = alive.lock(); !a || !*a) return std::string(OCPPRequestHandler::ERROR);
            return callbackResendOCPPRequests(value);
        });
        const auto [ok, reason] =
            requestHandler_.updateOCPPRequest(request->uuidRequest, std::move(dOfflineReq),
                                              dispatcher());
        // The status changes only after the update succeeded: a request the queue did not take
        // stays READ_FROM_FILE and is tried again by the next call.
        if (ok) {
            request->status = OCPPRequest::OPEN;
            ++setUp;
        }
    }
    if (reached > 0)
        framework::logInfo(log(), "    SET UP {} OFFLINE REQUESTS FOR RESENDING", setUp);
}

// Returns true only if the request was really taken out of the queue. False means that its start
// is still queued or that the removal failed, and then nothing is logged. A request without a
// session id has no start to wait for and is removed at once.
bool OCPProtocol::dropOrphan(const OCPPRequestPtr& request) {
    // Waits for its start's transaction id while that start is queued.
    if (request->sessionId &&
        !requestHandler_
             .getRequests({.messageType = MessageType::of<StartTransactionRequest>(),
                           .sessionId = request->sessionId,
                           .onlyFirstMatch = true})
             .empty())
        return false;
    if (!requestHandler_.removeRequest(request)) return false;
    framework::logToWarnings(fmt::format(
        "OCPP: {} of session {} dropped: it has no transaction id and no StartTransaction to get "
        "one from",
        request->reqMsg->className(), request->sessionId.value_or("None")));
    // A stop names what is not reported.
    if (isOwnClass<StopTransactionRequest>(*request->reqMsg)) {
        // The meter reading goes to the charge log because the stop message that carried it is now
        // gone; without a reading the line says "None".
        const Value* meterStop = request->reqMsg->find("meterStop");
        framework::logToCharge(framework::chargeLine(
            fmt::format("Connector {}", request->connectorId.value_or(0)),
            fmt::format("Transaction stop not reported to the central system: meter at {} Wh",
                        meterStop != nullptr && meterStop->isJson()
                            ? framework::valueText(meterStop->json())
                            : std::string("None"))));
    }
    return true;
}

// Handles the outcome of a re-sent request in this order: a call error (retry or give up), an
// answer to a transaction message (session update), no answer (silence handling), and any other
// answer, which just completes. A value that holds no request, such as a failure, ends as ERROR.
std::any OCPProtocol::callbackResendOCPPRequests(const std::any& receivedOCPPReq) {
    const auto* reqPtr = std::any_cast<OCPPRequestPtr>(&receivedOCPPReq);
    if (reqPtr == nullptr || !*reqPtr) return std::string(OCPPRequestHandler::ERROR);
    const OCPPRequestPtr request = *reqPtr;
    // Cleared before the answer is examined, so that an error, a silence and a normal answer all
    // release the flag, whichever return is taken below.
    if (request->bOfflineRequest) bRunningOneOfflineRequest = false;
    const MessagePtr respMsg = request->respMsg;

    if (respMsg && isInstance<Error>(*respMsg)) {
        framework::logInfo(log(), "!!! RESPONSE ERROR-MSG TO RESENT MSG: {}",
                           request->reqMsg->toString());
        if (request->bTransactionRelated) {
            const long long attempts =
                ocppConfiguration().defaultParameterInt("TransactionMessageAttempts");
            const long long interval =
                ocppConfiguration().defaultParameterInt("TransactionMessageRetryInterval");
            request->iRetry += 1;
            // The wait grows with each error. With 3 attempts, an interval of 60 and a count
            // starting at 0, the first error waits 60 s, the second 120 s, and the third makes the
            // count 3, which is not below 3, so the request is given up.
            if (request->iRetry < attempts) {
                framework::logInfo(log(),
                                   "    [~] {} MESSAGE SENT {}/{} TIMES, RETRYING TO SEND MESSAGE "
                                   "IN {}S",
                                   request->toString(), request->iRetry, attempts,
                                   interval * request->iRetry);
                // The request may leave the queue while the task waits; retryCallingOCPPRequest
                // checks for that before it sends anything.
                tasks().registerAnonymousTask(
                    std::string(RESEND_OCPP_REQUEST_TASK_NAME),
                    guarded([this, request] { retryCallingOCPPRequest(request); }),
                    static_cast<double>(interval * request->iRetry));
                return std::string(OCPPRequestHandler::RETRY);
            }
            framework::logInfo(log(), "    [~] MAXIMUM NUMBERS OF RETRIES {} REACHED -> DISCARD "
                                      "REQUEST {}",
                               attempts, request->uuidRequest);
            reportGivenUp(request);
            // A start given up here gets no transaction id from an answer any more, so its
            // transaction is ended as well; a stop or meter values are only reported.
            if (isOwnClass<StartTransactionRequest>(*request->reqMsg))
                endTransactionNotTaken(request, nullptr);
        }
        return std::string(OCPPRequestHandler::ERROR);
    }

    // Empty for a request without a session; the stop further down checks for this, so that it
    // matches no session by an empty id.
    const std::string sessionId = request->sessionId.value_or("");
    domain::OCPPTransaction data(sessionId);
    if (respMsg && isOwnClassIn(TRANSACTION_RELATED_MESSAGES, *respMsg)) {
        if (const Value* info = respMsg->find("idTagInfo")) {
            if (const auto* idTagInfo = info->tryAs<AuthorizeResponse::IdTagInfo>()) {
                data.user->status = textOf(idTagInfo->field("status"));
                data.user->parentIdTag = textOf(idTagInfo->field("parentIdTag"));
                data.user->expiryDate = textOf(idTagInfo->field("expiryDate"));
            }
        }
        const Value* answerId = respMsg->find("transactionId");
        const auto id = answerId != nullptr && answerId->isJson()
                            ? transactionIdValue(answerId->json())
                            : std::nullopt;
        // The order matters: the id is first written into the session's queued messages, and only
        // then are the restored requests gone through again. The other way round, its stop and
        // meter values would still lack a valid id and would be left waiting or dropped.
        if (id) {
            data.transactionId = *id;
            requestHandler_.updateTransactionIdOnOCPPRequestsMessages(sessionId, Json(*id),
                                                                      dispatcher());
            refreshOCPPRequestFromFile();
        } else {
            // Answers to stops and meter values carry no transaction id in OCPP 1.6, so the id of
            // the request itself is used, or a null value if it has none.
            const Value* own = request->reqMsg->find("transactionId");
            data.transactionId = own != nullptr && own->isJson() ? own->json() : Json();
        }
        ocpp_.updateSessionDataFromOCPPBackend(sessionId, data);

        // Only the answer to a start judges the session's authorization, and only a session
        // that is still charging is stopped: another session may use the connector by now.
        const std::string& status = data.user->status;
        if (isOwnClass<StartTransactionResponse>(*respMsg) &&
            ocppConfiguration().defaultParameterBool("StopTransactionOnInvalidId") &&
            !status.empty() && status != domain::User::ACCEPTED && !sessionId.empty()) {
            for (const domain::SessionPtr& running : ocpp_.getRunningTransactionList()) {
                if (running && running->sessionId == sessionId && running->connectorId) {
                    ocpp_.stopOnConnectorId(*running->connectorId, running,
                                            std::string(StopTransactionRequest::REASON_DE_AUTHORIZED));
                    break;
                }
            }
        }
        return std::string(OCPPRequestHandler::COMPLETE);
    }

    // No answer came. The re-arm passes no handler of its own, so the next sending ends in this
    // method again.
    if (!respMsg) {
        std::string outcome = _unansweredTransactionMessage(
            request, [this, request] { retryCallingOCPPRequest(request); });
        // ERROR comes back only when the counted silences have used up the attempts. The loss is
        // already reported by then, so only the start's transaction is left to end.
        if (outcome == OCPPRequestHandler::ERROR && isOwnClass<StartTransactionRequest>(*request->reqMsg))
            endTransactionNotTaken(request, nullptr);
        return outcome;
    }
    return std::string(OCPPRequestHandler::COMPLETE);
}

}  // namespace ocpp
