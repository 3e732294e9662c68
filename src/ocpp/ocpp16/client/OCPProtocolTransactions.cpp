// OCPProtocol: StartTransaction and StopTransaction, with their retries and the hand-over of the
// central system's transaction id to the session's waiting requests.

#include "domain/OCPPTransaction.hpp"
#include "domain/Session.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/LocalEMVSettlementRequest.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"
#include "ocpp/ocpp16/model/TotalCostsRequest.hpp"
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionResponse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ocpp {

namespace {

// Anything that is not text, an absent field included, becomes an empty string, so callers never
// have to test for it.
std::string textOf(const Value& value) { return value.isText() ? std::string(value.text()) : std::string(); }

// A stop built before its id is known carries an empty string in transactionId, not a null or a
// missing field.
Json transactionIdJson(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(""); }

// Overwrites all three fields, not just those the answer holds: an answer with a status alone
// leaves expiryDate and parentIdTag empty. A caller that wants to keep the old values must test
// the info first, as the stop callback does with isEmptyIdTagInfo.
void copyIdTagInfo(const AuthorizeResponse::IdTagInfo& info, domain::User& user) {
    user.status = textOf(info.field("status"));
    user.expiryDate = textOf(info.field("expiryDate"));
    user.parentIdTag = textOf(info.field("parentIdTag"));
    // The verdict is now the central system's.
    user.bIsLocalAuthorized = false;
}

// Null and "" count as nothing said, and so does an info without fields. A status of "" with a
// null expiryDate is empty; a status of "Accepted" is not. A value that is not plain JSON counts
// as content.
bool isEmptyIdTagInfo(const AuthorizeResponse::IdTagInfo& info) {
    for (const auto& [name, value] : info.fields()) {
        if (!value.isJson()) return false;
        const Json& j = value.json();
        if (!(j.is_null() || (j.is_string() && j.get_ref<const std::string&>().empty())))
            return false;
    }
    return true;
}

}  // namespace

namespace {

// A whole number field of a message (a reading in Wh); 0 when it has none.
long long wholeField(const Node& message, std::string_view name) {
    const Value* v = message.find(name);
    if (v == nullptr || !v->isJson() || !v->json().is_number()) return 0;
    // Cuts towards zero: 1234.9 gives 1234. A result of 0 can also mean that the field is missing
    // or not a number, so callers can't tell the two apart.
    return static_cast<long long>(std::trunc(v->json().get<double>()));
}

}  // namespace

void OCPProtocol::logEnergyNotReported(const std::string& where, long long energyWh,
                                       const std::string& transactionId) {
    OCPPRequestHandler::logTransactionNotReported(where, energyWh, transactionId);
}

// True while a StartTransaction of this session is still held by the request handler, which means
// a transaction id may yet arrive. stopTransactionOCPP relies on this to decide whether a stop
// without an id is worth queueing.
bool OCPProtocol::startQueued(const std::string& sessionId) const {
    return !requestHandler_
                .getRequests({.messageType = MessageType::of<StartTransactionRequest>(),
                              .sessionId = sessionId,
                              .onlyFirstMatch = true})
                .empty();
}

// Records what is lost with a request that will not be sent again, by the message's class: energy
// for a stop, the amount for a payment message. A MeterValuesRequest takes the session's other
// waiting samples with it, and other classes leave no trace here.
void OCPProtocol::reportGivenUp(const OCPPRequestPtr& request) {
    if (!request || !request->reqMsg) return;
    const Node& message = *request->reqMsg;
    if (isOwnClass<MeterValuesRequest>(message)) {
        dropWaitingSamples(request);
        return;
    }
    const std::string session = request->sessionId.value_or("None");
    // The plug's name is preferred; a request without a transaction, or with an unnamed plug,
    // falls back to its connector number, and to "Connector 0" when it has none.
    const std::string where =
        request->transaction && !request->transaction->plug.empty()
            ? request->transaction->plug
            : fmt::format("Connector {}", request->connectorId.value_or(0));
    if (isOwnClass<StopTransactionRequest>(message)) {
        const long long meterStop = wholeField(message, "meterStop");
        const Value* id = message.find("transactionId");
        const std::string transactionId =
            id != nullptr && id->isJson() ? framework::valueText(id->json()) : std::string("None");
        // The energy can be worked out only while the session's start reading is at hand: a
        // meterStop of 15200 with a start of 12000 gives 3200 Wh. Without it, the code below
        // reports the bare meter reading, since a meterStop alone says nothing about the energy
        // used.
        if (request->transaction && request->transaction->transactionStart.energy) {
            const long long energy = meterStop - domain::transactionMeterStart(*request->transaction);
            framework::logToWarnings(fmt::format(
                "OCPP: StopTransaction of transaction {} (session {}) given up: {} Wh not "
                "reported to the central system",
                transactionId, session, std::max(0LL, energy)));
            // "None" is wording for the warning; when the message has no transactionId field, an
            // empty id is handed over instead.
            logEnergyNotReported(where, energy, id != nullptr ? transactionId : std::string());
            return;
        }
        // Rebuilt from the file: the stop names the meter reading it carried.
        framework::logToWarnings(fmt::format(
            "OCPP: StopTransaction of transaction {} (session {}) given up: its meter reading of "
            "{} Wh at the stop is not reported to the central system",
            transactionId, session, meterStop));
        framework::logToCharge(framework::chargeLine(
            where, fmt::format("Transaction {} stop not reported to the central system: meter at {} Wh",
                               transactionId, meterStop)));
        return;
    }
    if (!isOwnClass<LocalEMVSettlementRequest>(message) && !isOwnClass<TotalCostsRequest>(message))
        return;
    const Value* payment = message.find("paymentData");
    // The lookup by key below needs an object, so a payment message whose paymentData is absent or
    // of another shape is passed over without a log line. An object without TotalPrice is still
    // reported, with a null amount.
    if (payment != nullptr && payment->isJson() && payment->json().is_object()) {
        const Json& data = payment->json();
        const std::string amount = framework::valueText(data.value("TotalPrice", Json()));
        framework::logToWarnings(fmt::format(
            "OCPP: {} of session {} given up: the amount {} is not reported to the central system",
            message.className(), session, amount));
        framework::logToCharge(framework::chargeLine(
            where, fmt::format("Payment not reported to the central system: {} ({})", amount,
                               message.className())));
    }
}

// Removes the session's remaining MeterValues requests once one of them has been given up. Without
// a session id there is nothing to match them by, so nothing is dropped.
void OCPProtocol::dropWaitingSamples(const OCPPRequestPtr& givenUp) {
    if (!givenUp->sessionId) return;
    std::size_t dropped = 0;
    for (const OCPPRequestPtr& r :
         requestHandler_.getRequests({.messageType = MessageType::of<MeterValuesRequest>(),
                                      .sessionId = givenUp->sessionId})) {
        // The request given up is left in place here, as it is the caller's to deal with. Only
        // removals the handler confirms are counted.
        if (r != givenUp && requestHandler_.removeRequest(r)) ++dropped;
    }
    if (dropped > 0)
        framework::logInfo(log(),
                           "    [x] {} WAITING MeterValuesRequest OF SESSION [{}] DROPPED WITH THE "
                           "ONE GIVEN UP",
                           dropped, *givenUp->sessionId);
}

// Both tests must hold: being a DataTransferRequest is not enough, the message's own class must
// also be listed in TRANSACTION_RELATED_MESSAGES.
bool OCPProtocol::isBillingTransfer(const Node& message) {
    return isInstance<DataTransferRequest>(message) &&
           isOwnClassIn(TRANSACTION_RELATED_MESSAGES, message);
}

// Closes the books on a session whose start ended without an accepted answer. It clears the
// session's queue, then either logs the energy at once, if a stop was already queued, or marks the
// session in startsNotTaken_ so that the later stopTransactionOCPP logs it. The start must still
// have its reqMsg, which is read without a test.
void OCPProtocol::endTransactionNotTaken(const OCPPRequestPtr& start,
                                         const SessionPtr& transaction) {
    const long long meterStart = wholeField(*start->reqMsg, "meterStart");
    // Optional, so that "no stop queued" stays distinct from a stop with a reading of 0.
    std::optional<long long> meterStop;
    std::size_t dropped = 0;
    if (start->sessionId) {
        for (const OCPPRequestPtr& r : requestHandler_.getRequests({.sessionId = start->sessionId})) {
            // The start itself is skipped because its own callback is still running and settles it
            // through the outcome it returns.
            if (r == start || !r->reqMsg) continue;
            // A card's billing transfer says what the card paid: it goes without a transaction.
            if (isBillingTransfer(*r->reqMsg)) continue;
            // The reading has to be taken before the stop is removed, as the queued message is
            // where this method gets it from.
            if (isOwnClass<StopTransactionRequest>(*r->reqMsg))
                meterStop = wholeField(*r->reqMsg, "meterStop");
            if (requestHandler_.removeRequest(r)) ++dropped;
        }
    }
    const std::string session = start->sessionId.value_or("None");
    framework::logToWarnings(fmt::format(
        "OCPP: StartTransaction of session {} not taken by the central system, its transaction "
        "is not reported ({} queued messages dropped)",
        session, dropped));
    const std::string where =
        transaction && !transaction->plug.empty()
            ? transaction->plug
            : fmt::format("Connector {}", wholeField(*start->reqMsg, "connectorId"));
    if (meterStop) {
        // With a meterStart of 5000 and a queued stop at 8200, 3200 Wh are logged.
        logEnergyNotReported(where, *meterStop - meterStart);
    } else if (transaction && start->sessionId) {
        // Still charging: its stop names the energy.
        startsNotTaken_.insert(*start->sessionId);
        // Sampling was begun by startTransactionOCPP; further samples would belong to a
        // transaction that is not going to be reported.
        if (transaction->connectorId) stopSamplingMeterValuesOnConnector(*transaction->connectorId);
    }
}

// Works in two modes. Without a uuid it builds the message from the session and queues it. With
// one it attaches a fresh callback to the request already queued, which is how the retries come
// back here. The deferred d travels through each retry and is fired when the outcome is final.
void OCPProtocol::startTransactionOCPP(const SessionPtr& transaction,
                                       std::optional<framework::Deferred> d,
                                       std::optional<std::string> uuidOCPPReq) {
    std::shared_ptr<StartTransactionRequest> message;
    // A null message marks the re-arm mode from here on; the callback and the code after it both
    // test for it.
    if (!uuidOCPPReq || uuidOCPPReq->empty()) message = std::make_shared<StartTransactionRequest>();

    framework::Deferred own;
    // The callback captures this and can outlive the object. The weak pointer to alive_ lets it
    // notice that before it works with the request handler.
    own.addCallback([this, alive = std::weak_ptr<bool>(alive_), transaction, d,
                     message](std::any value) mutable -> std::any {
        // callbackStartTransactionOCPP
        const auto* reqPtr = std::any_cast<OCPPRequestPtr>(&value);
        if (reqPtr == nullptr || !*reqPtr || alive.expired()) {
            fire(d, transaction);
            return std::string(OCPPRequestHandler::ERROR);
        }
        const OCPPRequestPtr req = *reqPtr;
        const MessagePtr respMsg = req->respMsg;
        // A null respMsg fails this cast and the one to Error, so an unanswered request falls
        // through to the test further down.
        if (const auto* answer = dynamic_cast<const StartTransactionResponse*>(respMsg.get())) {
            std::optional<std::string> backendIdTag;
            // Known only when this call built the message; after a re-arm the copy is made without
            // a tag passed in.
            if (message) backendIdTag = textOf(message->idTag());
            domain::SessionPtr copy = domain::copySessionForOCPP(*transaction, backendIdTag);
            const Value& idValue = answer->field("transactionId");
            const Json id = idValue.isJson() ? idValue.json() : Json();
            // The id goes to the request and to the session copy, not to the transaction passed
            // in. Code that holds the original session therefore still sees it without an id, and
            // the new one reaches the caller through the copy given to d.
            if (const auto value = transactionIdValue(id)) {
                req->ocppTransactionId = *value;
                copy->transactionId = *value;
            } else {
                framework::logInfo(log(), "!!! NO VALID TRANSACTION-ID: {}, TRYING TO PROCEED",
                                   framework::valueText(id));
            }
            copyIdTagInfo(answer->idTagInfo(), *copy->user);
            // Without an id of its own the copy has nothing to hand on: the waiting requests
            // keep waiting for one, and the caller still hears of the answer.
            if (copy->transactionId)
                requestHandler_.updateTransactionIdOnOCPPRequestsMessages(
                    transaction->sessionId, Json(*copy->transactionId), dispatcher());
            // By now the waiting requests have been given the id, so the caller hears of the start
            // after the queue is up to date.
            fire(d, copy);
            return std::string(OCPPRequestHandler::COMPLETE);
        }
        if (dynamic_cast<const Error*>(respMsg.get()) != nullptr) {
            // Re-sent with this handling: the answer of a re-send reaches the caller as a first
            // answer does; the caller hears of the start once, when its outcome is known.
            const std::string uuid = req->uuidRequest;
            if (_manageRetryOnOCPPErrorMessage(
                    req, [this, transaction, d, uuid] { startTransactionOCPP(transaction, d, uuid); }))
                return std::string(OCPPRequestHandler::RETRY);
            // No retry is left. The caller gets the session as it was passed in, without an id
            // from the central system; the clean-up then takes whatever is queued for the session
            // by that time.
            fire(d, transaction);
            endTransactionNotTaken(req, transaction);
            return std::string(OCPPRequestHandler::COMPLETE);
        }
        if (!respMsg) {
            const std::string uuid = req->uuidRequest;
            // Passing the uuid leads back into the re-arm mode, so the queued request gets a new
            // callback and no second StartTransaction is created.
            auto rearm = [this, transaction, d, uuid] { startTransactionOCPP(transaction, d, uuid); };
            std::string outcome = _unansweredTransactionMessage(req, std::move(rearm));
            // d is not fired on RETRY, because the re-armed callback carries it on. Any other
            // outcome is final and is handled like a refused start.
            if (outcome == OCPPRequestHandler::RETRY) {
                framework::logInfo(log(), "  [x] NO TRANSACTION-ID RECEIVED FOR SESSION [{}]\t->  TRY AGAIN",
                                   transaction->sessionId);
            } else {
                fire(d, transaction);
                endTransactionNotTaken(req, transaction);
            }
            return outcome;
        }
        fire(d, transaction);
        return std::string(OCPPRequestHandler::ERROR);
    });

    // Returning here keeps a retry from rebuilding the message: the queued one keeps its first
    // meterStart and timestamp, and sampling is not started again. If the request has left the
    // queue meanwhile, nothing is attached and d stays unfired.
    if (!message) {
        if (requestHandler_.getRequests({.uuidReq = *uuidOCPPReq, .onlyFirstMatch = true}).empty())
            return;
        requestHandler_.updateOCPPRequest(*uuidOCPPReq, std::move(own), dispatcher(), true);
        return;
    }

    // A reservation id of 0 means no reservation and is left out of the message.
    if (transaction->reservationId && *transaction->reservationId != 0)
        message->reservationId() = *transaction->reservationId;
    // The looked-up number is written back to the session, since the sampling below and the later
    // stop read it from there.
    if (!transaction->connectorId || *transaction->connectorId == 0)
        transaction->connectorId = ocpp_.getConnectorIdByPlug(transaction->plug);
    message->idTag() = transaction->user ? transaction->user->backendIdTag : std::string();
    message->connectorId() =
        transaction->connectorId ? Value(*transaction->connectorId) : Value();
    // The same function supplies the start reading when a lost stop's energy is worked out, so
    // both figures rest on one value.
    message->meterStart() = domain::transactionMeterStart(*transaction);
    message->timestamp() =
        ocppTimestampText(transactionTime(
                              *transaction, transaction->transactionStart.time.value_or(loop().wallSeconds())))
            .view();
    if (transaction->connectorId)
        startSamplingMeterValuesOnConnector(transaction, *transaction->connectorId);
    // The request is persistent. Its f reduces a message to the pair [connectorId, timestamp],
    // with null for a missing part, such as [2, null] when there is no timestamp.
    requestHandler_.newRequest(
        message, std::move(own),
        {.transaction = transaction,
         .persistent = true,
         .dispatcher = dispatcher(),
         .f = [](const Node& m) {
             const Value* c = m.find("connectorId");
             const Value* t = m.find("timestamp");
             return Json::array({c && c->isJson() ? c->json() : Json(),
                                 t && t->isJson() ? t->json() : Json()});
         }});
}

// With a uuid this only re-arms a queued stop. Otherwise there are three ways on: a session with a
// transaction id is queued for sending, one whose start is still queued is parked until the id
// arrives, and one with no id to hope for has its energy logged and is not queued.
void OCPProtocol::stopTransactionOCPP(const SessionPtr& transaction,
                                      std::optional<framework::Deferred> d,
                                      std::optional<std::string> uuidOCPPReq,
                                      std::optional<Json> meterValuesDict) {
    framework::Deferred own;
    own.addCallback([this, alive = std::weak_ptr<bool>(alive_), transaction,
                     d](std::any value) mutable -> std::any {
        // callbackStopTransactionOCPP
        const auto* reqPtr = std::any_cast<OCPPRequestPtr>(&value);
        if (reqPtr == nullptr || !*reqPtr || alive.expired())
            return std::string(OCPPRequestHandler::ERROR);
        const OCPPRequestPtr req = *reqPtr;
        const MessagePtr respMsg = req->respMsg;
        if (const auto* answer = dynamic_cast<const StopTransactionResponse*>(respMsg.get())) {
            domain::SessionPtr copy = domain::copySessionForOCPP(*transaction);
            const Value& info = answer->field("idTagInfo");
            // The answer may come without idTagInfo or with a blank one; the copied user then
            // keeps the status it had instead of being overwritten with empty strings.
            if (const auto* idTagInfo = info.tryAs<AuthorizeResponse::IdTagInfo>();
                idTagInfo != nullptr && !isEmptyIdTagInfo(*idTagInfo))
                copyIdTagInfo(*idTagInfo, *copy->user);
            fire(d, copy);
            return std::string(OCPPRequestHandler::COMPLETE);
        }
        if (dynamic_cast<const Error*>(respMsg.get()) != nullptr) {
            // Unlike in the start's callback, the caller is told on the error itself, before it is
            // decided whether a retry follows.
            fire(d, transaction);
            // One call error is one attempt.
            return std::string(_manageRetryOnOCPPErrorMessage(req) ? OCPPRequestHandler::RETRY
                                                                   : OCPPRequestHandler::COMPLETE);
        }
        if (!respMsg) {
            // Undoes the lock set when the stop was first queued, so that the message may be
            // changed again before it is re-sent.
            req->bMutateMsgAllowed = true;
            const std::string uuid = req->uuidRequest;
            auto rearm = [this, transaction, d, uuid] {
                stopTransactionOCPP(transaction, d, uuid);
            };
            // A connection about to close only silences the log line; the request goes through the
            // same retry handling.
            const bool closing = req->errorString() == Rindael::ERROR_CONNECTION_ABOUT_TO_CLOSE;
            if (!closing)
                framework::logInfo(log(),
                                   "    [x] TRANSACTION-STOP NOT ANSWERED FOR SESSION [{}]\t -> "
                                   "WILL TRY AGAIN",
                                   transaction->sessionId);
            return _unansweredTransactionMessage(req, std::move(rearm));
        }
        return std::string(OCPPRequestHandler::ERROR);
    });

    if (uuidOCPPReq && !uuidOCPPReq->empty()) {
        const auto found =
            requestHandler_.getRequests({.uuidReq = *uuidOCPPReq, .onlyFirstMatch = true});
        if (found.empty()) return;
        // The id is read from the queued message, not from the session: the start's answer writes
        // it into the waiting messages and a session copy, so transaction itself may still have
        // none. Without a valid id an empty dispatcher is passed, which keeps the stop from going
        // out with a blank transactionId.
        const Value* id = found.front()->reqMsg->find("transactionId");
        const bool valid = id != nullptr && id->isJson() && isValidOCPPTransactionId(id->json());
        requestHandler_.updateOCPPRequest(*uuidOCPPReq, std::move(own),
                                          valid ? dispatcher() : Dispatcher{}, true);
        return;
    }

    if (transaction->connectorId) stopSamplingMeterValuesOnConnector(*transaction->connectorId);
    // Erasing both tests and clears the mark left by endTransactionNotTaken. It stands outside the
    // condition so that the mark goes even when the session does have an id.
    const bool startGivenUp = startsNotTaken_.erase(transaction->sessionId) > 0;
    if (!transaction->transactionId && (startGivenUp || !startQueued(transaction->sessionId))) {
        // No transaction id and no StartTransaction left to get one from (given up in this run
        // or before a restart): the stop could never go.
        logEnergyNotReported(
            transaction->plug,
            domain::transactionMeterStop(*transaction) - domain::transactionMeterStart(*transaction));
        // No request is queued on this path, so no callback would ever tell the caller.
        fire(d, transaction);
        return;
    }
    auto message = std::make_shared<StopTransactionRequest>();
    // Other protocol versions get no reason at all; for this one an empty stop reason becomes
    // REASON_LOCAL.
    if (version_ == ControllerConstants::VERSION_16_JSON) {
        message->reason() = transaction->stopReason.empty()
                                ? std::string(StopTransactionRequest::REASON_LOCAL)
                                : transaction->stopReason;
    }
    // Never dated before what the transaction sent so far.
    const OcppTimestampText stopped = ocppTimestampText(transactionTime(
        *transaction, transaction->transactionStop.time.value_or(loop().wallSeconds())));
    // Dropped once the stop's time is fixed. A retry returns before this point and reuses the
    // timestamp in the queued message.
    transactionDates_.erase(transaction->sessionId);
    message->timestamp() = stopped.view();
    // The central system reads meterStop - meterStart as the energy.
    message->meterStop() = domain::transactionMeterStop(*transaction);
    // Whoever acted last on the session comes first, which may be a different user from the one
    // who started it; the starting user is the fallback.
    message->idTag() = transaction->userLastAction ? transaction->userLastAction->backendIdTag
                       : transaction->user        ? transaction->user->backendIdTag
                                                  : std::string();
    // Null, "", [] and {} count as no data. The session's own data wins over the readings passed
    // in meterValuesDict, and the two are not merged.
    const Json& own_data = transaction->stopTransactionData;
    const bool hasOwnData = !(own_data.is_null() || (own_data.is_array() && own_data.empty()) ||
                              (own_data.is_object() && own_data.empty()) ||
                              (own_data.is_string() && own_data.get_ref<const std::string&>().empty()));
    const bool hasMeterValues =
        meterValuesDict && !meterValuesDict->is_null() && !meterValuesDict->empty();
    if (hasOwnData) {
        message->transactionData() = own_data;
    } else if (hasMeterValues) {
        // The readings are packed under the same timestamp text as the stop, so that the two
        // agree, and are marked as taken at the transaction's end.
        message->transactionData() = Value::List{
            Value(packInternalMeterValueListForMeterValueRequest(
                version_, MeterValuesRequest::MeterValueList::SampledValue::CONTEXT_TRANSACTION_END,
                *meterValuesDict, stopped.view()))};
    }
    message->transactionId() = transactionIdJson(transaction->transactionId);

    if (transaction->transactionId) {
        auto [request, queued] = requestHandler_.newRequest(
            message, std::move(own),
            {.transaction = transaction,
             .persistent = true,
             .dispatcher = dispatcher(),
             .f = [](const Node& m) {
                 // The pair here is [transactionId, timestamp], again with null for a missing
                 // part.
                 const Value* i = m.find("transactionId");
                 const Value* t = m.find("timestamp");
                 return Json::array({i && i->isJson() ? i->json() : Json(),
                                     t && t->isJson() ? t->json() : Json()});
             }});
        // The message is locked against changes while its first send is pending; the callback
        // lifts this when no answer comes.
        request->bMutateMsgAllowed = false;
        return;
    }
    log().info("!!! TRIED TO SEND STOP TRANSACTION, BUT NOT YET READY -> ADD TO QUEUE WITHOUT SENDING");
    // No dispatcher is given, so the stop waits in the queue. The start's callback supplies one
    // together with the id through updateTransactionIdOnOCPPRequestsMessages. If the start fails
    // for good, endTransactionNotTaken takes the meterStop from this message and removes it.
    requestHandler_.newRequest(message, std::move(own),
                               {.transaction = transaction, .persistent = true});
}

}  // namespace ocpp
