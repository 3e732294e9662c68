// OCPProtocol: construction, the dispatch of queued requests and the mapping of answers and
// silences onto the request.

#include "ocpp/ocpp16/client/OCPProtocol.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/NumberParsing.hpp"
#include "ocpp/ocpp16/model/BootNotificationRequest.hpp"
#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace ocpp {

// Decides for every request the queue offers whether it goes to the link now, and writes the
// answer or silence it gets back onto that request. The queue calls the shared dispatcher, which
// leads to sendOCPPRequest; that attaches the outcome callbacks, applies the gates of boot state,
// link, offline replay and ongoing central system request, and ends in handOver or false. Answers
// also count towards answersOnLink_, which together with startUpQueued_ decides when unanswered
// transaction messages are re-armed. Callbacks that may outlive the object check alive_ before
// touching it.
const std::array<const RecordClass*, 3> OCPProtocol::REQUESTS_ALLOWED_ON_BOOT{
    &BootNotificationRequest::kClass, &StatusNotificationRequest::kClass,
    &DataTransferRequest::kClass};

OCPProtocol::OCPProtocol(OCPProtocolConnection& connection, OCPPRequestHandler& handler,
                         OCPProtocolController& ocpp, framework::Environment& environment)
    : connection_(connection),
      requestHandler_(handler),
      ocpp_(ocpp),
      environment_(environment),
      version_(ocpp.ocppVersion()) {
    if (environment_.reactor == nullptr || environment_.taskManager == nullptr)
        throw std::invalid_argument("OCPProtocol: the environment has no loop or task manager");
}

// The flag goes down before the timers are cancelled, so a guarded callback that still gets called
// during the teardown finds it false and does nothing.
OCPProtocol::~OCPProtocol() {
    *alive_ = false;
    if (_heartbeatHandler) _heartbeatHandler->cancel();
    if (checkFirmwareUpdate) checkFirmwareUpdate->cancel();
    if (_heartbeatTask) _heartbeatTask->cancel();
}

// ---------------------------------------------------------------------------------------------
// Helpers

framework::Logger& OCPProtocol::log() { return ocpp_.logger(); }
framework::TaskManager& OCPProtocol::tasks() { return *environment_.taskManager; }
framework::Loop& OCPProtocol::loop() { return *environment_.reactor; }
OCPPConfiguration& OCPProtocol::ocppConfiguration() { return ocpp_.ocppConfiguration(); }

// The closure holds alive_ only weakly, so a pending timer neither prolongs the flag's life nor
// reaches a destroyed client: a late call simply returns.
std::function<void()> OCPProtocol::guarded(std::function<void()> fn) {
    return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a) fn();
    };
}

Dispatcher OCPProtocol::dispatcher() {
    if (!dispatcher_) {
        // Built once and copied from then on. After the client is gone it answers false, which to
        // the queue means the message was not handed over.
        dispatcher_ = [this, alive = std::weak_ptr<bool>(alive_)](const OCPPRequestPtr& request) {
            if (auto a = alive.lock(); !a || !*a) return false;
            return sendOCPPRequest(request);
        };
    }
    return dispatcher_;
}

void OCPProtocol::fire(std::optional<framework::Deferred>& d, std::any value) {
    if (d && !d->called()) d->callback(std::move(value));
}

OcppTimestampText OCPProtocol::nowTimestamp() { return ocppTimestampText(loop().wallNow()); }

double OCPProtocol::transactionTime(domain::Session& transaction, double time) {
    // Bounded: an entry whose transaction never stopped here goes with the oldest.
    constexpr std::size_t kMostDated = 64;
    const double mono = loop().monotonic();
    const double wall = loop().wallSeconds();
    // The bound as the session's stored form gives it now; a session of an earlier version
    // starts from its start.
    const std::optional<domain::DatedAt>& kept = transaction.transactionDated;
    // With a kept pair of time 1000 at wall 1000, a wall clock of 1060 gives 1060; a clock set
    // back to 900 gives 1000, because the negative difference is cut to 0.
    const double stored = kept ? kept->time + std::max(0.0, wall - kept->wall)
                               : transaction.transactionStart.time.value_or(time);
    auto it = transactionDates_.find(transaction.sessionId);
    if (it == transactionDates_.end()) {
        if (transactionDates_.size() >= kMostDated) transactionDates_.erase(transactionDates_.begin());
        it = transactionDates_.emplace(transaction.sessionId, Dated{stored, mono}).first;
    }
    // The later of the caller's time and the moved-on bound wins. With a last timestamp of 1000 at
    // monotonic 50 and now monotonic 80, a time of 990 becomes 1030, while 1040 stays 1040.
    const double dated = std::max(time, it->second.time + (mono - it->second.monotonic));
    it->second = {dated, mono};
    transaction.transactionDated = domain::DatedAt{dated, wall};
    // The stored form would give less than this (the wall clock went back): written at once.
    // After a restart the next timestamp is at least the wall clock then, so no write below it.
    if (dated > std::max(stored, wall) + kDatedWrittenAtOnce) ocpp_.writeSessionsNow();
    return dated;
}

std::string OCPProtocol::samplingTaskName(int connectorId) {
    // Connector 2 gives "OCPProtocol-SampledMeterOnConId:2"; starting and stopping a sampling must
    // both use this name to meet the same task.
    return fmt::format(fmt::runtime(SAMPLED_METERVALUE_TASK_BASE_NAME), connectorId);
}

bool OCPProtocol::isValidOCPPTransactionId(const Json& transactionId) {
    return transactionIdValue(transactionId).has_value();
}

std::optional<std::int64_t> OCPProtocol::transactionIdValue(const Json& transactionId) {
    if (transactionId.is_boolean()) return transactionId.get<bool>() ? 1 : 0;
    // An unsigned number of 2^63 or more holds no 64-bit signed id: never wrapped to a negative.
    if (transactionId.is_number_unsigned() &&
        transactionId.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    // Also true for unsigned values, so the range check above has to come first.
    if (transactionId.is_number_integer()) return transactionId.get<std::int64_t>();
    if (transactionId.is_number_float()) {
        const double d = transactionId.get<double>();
        // Beyond 2^63 no integer holds it.
        if (!std::isfinite(d) || std::fabs(d) >= 9223372036854775808.0) return std::nullopt;
        // The range check must precede this cast, as converting a double that does not fit is
        // undefined. 12.9 gives 12 and -7.9 gives -7.
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (transactionId.is_string()) {
        if (auto v = framework::parseInt(transactionId.get_ref<const std::string&>()))
            return static_cast<std::int64_t>(*v);
    }
    return std::nullopt;
}

std::any OCPProtocol::_deferWrapper(const std::any& /*firstValue*/,
                                    const std::function<void()>& f) {
    if (f) f();
    return {};
}

// ---------------------------------------------------------------------------------------------
// Link

void OCPProtocol::startConnecting() { connection_.startNetworkChannel(*this); }

// Re-arms still waiting in awaitingAnswer_ are kept: with both conditions reset they wait for this
// link's first answer and its start-up statuses.
void OCPProtocol::linkMade() {
    ++linkEpoch_;
    answersOnLink_ = 0;
    startUpQueued_ = false;
}

void OCPProtocol::startUpQueued() {
    startUpQueued_ = true;
    releaseAwaitingAnswer();
}

void OCPProtocol::releaseAwaitingAnswer() {
    // Both conditions are needed and may come in either order, so each place that fulfils one
    // calls this method and the later one opens the gate.
    if (answersOnLink_ == 0 || !startUpQueued_) return;
    // The list is emptied before the first re-arm runs: one that registers itself again lands in
    // the new list, for a later release, and does not disturb this loop.
    for (auto& rearm : std::exchange(awaitingAnswer_, {})) rearm();
}

void OCPProtocol::linkAnswered() {
    ++answersOnLink_;
    releaseAwaitingAnswer();
}

void OCPProtocol::shutdownOCPP() {
    ++linkEpoch_;
    answersOnLink_ = 0;
    tasks().requestCancel(resendBootNotificationTaskName);
    // The next connection boots or sends its statuses afresh.
    tasks().requestCancel(RETRY_STARTUP_SEQUENCE_TASK_NAME);
}

void OCPProtocol::centralSystemRequestHandled() {
    // With another central system request still in progress the held requests would only be held
    // again; the call after the last one releases them.
    if (ocpp_.isCentralSystemRequestOngoing()) return;
    requestHandler_.reDispatchOffloadedRequests();
}

// ---------------------------------------------------------------------------------------------
// Dispatch

bool OCPProtocol::sendOCPPRequest(const OCPPRequestPtr& oCPPRequest) {
    if (!oCPPRequest) return false;
    // Cleared per attempt, so that authorizeOCPP, reading it after a refused dispatch, sees the
    // reason for this attempt and not an earlier one.
    oCPPRequest->bHeldForCentralSystemRequest = false;
    if (!oCPPRequest->defer) return false;

    // The answer or silence of this dispatch, mapped onto the request before the request's own
    // callbacks see it. A held-back dispatch's result is never fired.
    framework::Deferred dOCPPRequest;
    const auto alive = std::weak_ptr<bool>(alive_);
    dOCPPRequest.addCallbacks(
        [this, alive, request = oCPPRequest](std::any respMsg) -> std::any {
            // A lost link hands back the message sent: no answer, even of a kind both sides
            // send (a DataTransfer).
            const auto* message = std::any_cast<MessagePtr>(&respMsg);
            // Only a central system message other than the request's own counts as an answer.
            // Otherwise respMsg stays empty, as handOver left it, and the request's callbacks see
            // no answer.
            if (message != nullptr && *message && *message != request->reqMsg &&
                dynamic_cast<const CentralSystemMessage*>(message->get()) != nullptr) {
                request->respMsg = *message;
                if (auto a = alive.lock(); a && *a) {
                    ++answersReceived_;
                    ++answersOnLink_;
                    updateHeartbeat(true);
                    releaseAwaitingAnswer();
                }
            }
            return request;
        },
        [this, alive, request = oCPPRequest](framework::Failure failure) -> std::any {
            if (auto a = alive.lock(); a && *a && _heartbeatIsActive())
                _heartbeatHandler->cancel();
            // Returning the request instead of the failure puts the chain back on its success
            // path: the request's own callbacks get the same type in both cases and tell a silence
            // by the status and the missing respMsg.
            request->setError(std::string(failure.type()), failure.what());
            request->status = OCPPRequest::NO_ANSWER;
            return request;
        });
    dOCPPRequest.chainDeferred(*oCPPRequest->defer);

    const Node& message = *oCPPRequest->reqMsg;
    if (bFirstBootDone_) {
        if (!connection_.centralSystemAvailable() && !connection_.bOngoingReconnection())
            return false;
        // One offline request at a time: while the flag is set, further ones get false and remain
        // unsent.
        if (oCPPRequest->bOfflineRequest && !bRunningOneOfflineRequest) {
            bRunningOneOfflineRequest = true;
            return handOver(oCPPRequest, std::move(dOCPPRequest));
        }
        if (!oCPPRequest->bOfflineRequest) {
            if (!ocpp_.isCentralSystemRequestOngoing())
                return handOver(oCPPRequest, std::move(dOCPPRequest));
            // Tells this refusal apart from a missing link; authorizeOCPP then waits instead of
            // authorizing the user locally.
            oCPPRequest->bHeldForCentralSystemRequest = true;
        }
        return false;
    }

    if (isOwnClass<BootNotificationRequest>(message))
        return handOver(oCPPRequest, std::move(dOCPPRequest));
    if (bBootFinalizeRunning &&
        std::find(REQUESTS_ALLOWED_ON_BOOT.begin(), REQUESTS_ALLOWED_ON_BOOT.end(),
                  &message.recordClass()) != REQUESTS_ALLOWED_ON_BOOT.end())
        return handOver(oCPPRequest, std::move(dOCPPRequest));
    // Before the first boot, an ordinary request starts a boot unless the last one was answered
    // Pending or Rejected, where the pacing of that answer holds. The waiting resend is cancelled
    // first, so that it does not send a second boot notification. The request itself is still
    // refused here.
    if (!bBootRejected && !bBootPending) {
        if (tasks().isTaskActive(resendBootNotificationTaskName))
            tasks().requestCancel(resendBootNotificationTaskName);
        framework::logInfo(log(), "*** FORCE OUTSTANDING BOOT-NOTIFICATION DUE TO NEW OUTGOING "
                                  "REQUEST: {}",
                           oCPPRequest->toString());
        bootOCPP(1, true);
    }
    return false;
}

bool OCPProtocol::handOver(const OCPPRequestPtr& oCPPRequest, framework::Deferred dOCPPRequest) {
    // What an earlier attempt got says nothing of this one: an answer or silence of its own.
    oCPPRequest->respMsg.reset();
    oCPPRequest->clearError();
    // Recorded at sending, since answersOnLink_ is reset when the link goes and could no longer
    // tell whether the central system had been answering.
    oCPPRequest->bSentOnAnsweringLink = answersOnLink_ > 0;
    return connection_.sendMsg(oCPPRequest->reqMsg, std::move(dOCPPRequest));
}

}  // namespace ocpp
