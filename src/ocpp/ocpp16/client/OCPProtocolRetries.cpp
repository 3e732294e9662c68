// OCPProtocol: retries of the transaction messages after a call error or a silence, and the
// re-send of a queued request.

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"

namespace ocpp {

// Counts a call error and, while attempts remain, schedules the re-send after count times interval
// seconds. With 3 attempts and an interval of 60, errors one to three wait 60, 120 and 180 s, and
// the fourth reports the request as given up and returns false. With 0 attempts the first error
// already gives up. An empty `rearm` leads to the general re-send handler.
bool OCPProtocol::_manageRetryOnOCPPErrorMessage(const OCPPRequestPtr& oCPPRequest,
                                                 std::function<void()> rearm) {
    const long long attempts = ocppConfiguration().defaultParameterInt("TransactionMessageAttempts");
    const long long interval =
        ocppConfiguration().defaultParameterInt("TransactionMessageRetryInterval");
    oCPPRequest->iRetry += 1;
    const long long count = oCPPRequest->iRetry;
    const std::string_view messageClass = oCPPRequest->reqMsg->className();
    if (count <= attempts) {
        const double delay = static_cast<double>(count * interval);
        tasks().registerAnonymousTask(
            std::string(RETRY_TRANSACTION_MESSAGE_TASK_NAME),
            guarded([this, oCPPRequest, rearm = std::move(rearm)] {
                retryCallingOCPPRequest(oCPPRequest, rearm);
            }),
            delay);
        // The count and delay of the re-send just scheduled.
        framework::logInfo(log(),
                           "    [~] TRANSACTION RELATED MESSAGE {} SENT {} / {} TIMES, RETRYING TO "
                           "SEND MESSAGE IN {}s",
                           messageClass, count, attempts, count * interval);
        return true;
    }
    framework::logInfo(log(), "    [x] TRANSACTION RELATED MESSAGE {} DELETED AFTER {} / {} RETRIES",
                       messageClass, count, attempts);
    reportGivenUp(oCPPRequest);
    return false;
}

// Only decides and counts; the caller arranges the re-send. The count is shared with the call
// errors, so both use up the same attempts.
bool OCPProtocol::_manageRetryNoAnswerFromBackend(const OCPPRequestPtr& oCPPRequest) {
    const long long attempts = ocppConfiguration().defaultParameterInt("TransactionMessageAttempts");
    oCPPRequest->iRetry += 1;
    // Each unanswered round stands for RETRIES_BEFORE_CUTOFF + 1 sendings. If that constant were 1
    // and the attempts 5, rounds one and two would give 2 and 4 and go on, and round three would
    // give 6 and end it.
    const long long retriesWithProtocolKind =
        (OcppJsonProtocol::RETRIES_BEFORE_CUTOFF + 1) * static_cast<long long>(oCPPRequest->iRetry);
    const std::string_view messageClass = oCPPRequest->reqMsg->className();
    if (retriesWithProtocolKind < attempts) {
        framework::logInfo(log(),
                           "    [~] TRANSACTION RELATED MESSAGE {} SENT {} / {} TIMES, RETRYING TO "
                           "RESEND MESSAGE",
                           messageClass, retriesWithProtocolKind, attempts);
        return true;
    }
    framework::logInfo(log(), "    [x] TRANSACTION RELATED MESSAGE {} DELETED AFTER {} / {} RETRIES",
                       messageClass, retriesWithProtocolKind, attempts);
    reportGivenUp(oCPPRequest);
    return false;
}

// A start is not among these, since its transaction id only comes with the answer. Replay and
// retry both use this to hold back messages that have no valid id.
bool OCPProtocol::needsTransactionId(const Node& message) {
    return isOwnClass<StopTransactionRequest>(message) || isOwnClass<MeterValuesRequest>(message);
}

bool OCPProtocol::_silenceCounts(const OCPPRequestPtr& oCPPRequest) {
    // A call flushed as its link was about to close was never on the wire.
    if (oCPPRequest->errorString() == Rindael::ERROR_CONNECTION_ABOUT_TO_CLOSE) return false;
    return oCPPRequest->bSentOnAnsweringLink;
}

// Returns ERROR when the attempts are used up, otherwise RETRY. A silence that does not count
// leaves iRetry alone, so time spent offline does not use up a message's attempts.
std::string OCPProtocol::_unansweredTransactionMessage(const OCPPRequestPtr& oCPPRequest,
                                                       std::function<void()> rearm) {
    // Must be read before clearError, because the decision depends on the error text that call
    // clears.
    const bool counts = _silenceCounts(oCPPRequest);
    oCPPRequest->clearError();
    if (counts && !_manageRetryNoAnswerFromBackend(oCPPRequest))
        return std::string(OCPPRequestHandler::ERROR);
    // Parked without a timer, unlike the retry after a call error, which waits for a fixed delay.
    awaitingAnswer_.push_back(guarded(std::move(rearm)));
    return std::string(OCPPRequestHandler::RETRY);
}

void OCPProtocol::retryCallingOCPPRequest(const OCPPRequestPtr& oCPPRequest,
                                          const std::function<void()>& rearm) {
    const auto found = requestHandler_.getRequests({.uuidReq = oCPPRequest->uuidRequest});
    // The request may have been answered, removed or replaced since the retry was arranged.
    // Comparing the pointers also rules out another object queued under the same id.
    if (found.size() != 1 || found.front() != oCPPRequest) return;
    if (const Value* id = oCPPRequest->reqMsg->find("transactionId");
        id != nullptr && needsTransactionId(*oCPPRequest->reqMsg)) {
        // A stop or meter values whose id is still not valid are not sent; the request stays in
        // the queue untouched.
        if (!id->isJson() || !isValidOCPPTransactionId(id->json())) return;
    }
    // A caller's own re-arm installs its own outcome handler, as the meter values do, so the
    // general handler below must not be set as well.
    if (rearm) {
        rearm();
        return;
    }
    framework::Deferred dRetryReq;
    dRetryReq.addBoth([this, alive = std::weak_ptr<bool>(alive_)](std::any value) -> std::any {
        if (auto a = alive.lock(); !a || !*a) return std::string(OCPPRequestHandler::ERROR);
        return callbackResendOCPPRequests(value);
    });
    requestHandler_.updateOCPPRequest(oCPPRequest->uuidRequest, std::move(dRetryReq),
                                      dispatcher(), true);
}

}  // namespace ocpp
