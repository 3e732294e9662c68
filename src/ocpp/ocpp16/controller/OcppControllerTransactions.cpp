// OcppController: transaction start and stop with their answers, the session update from the
// central system, the energy limit for invalid id tags, the vehicle identifier data transfer and
// the bookkeeping of queued requests.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/EichrechtTransactionData.hpp"
#include "domain/OCPPTransaction.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"
#include "ocpp/ocpp16/model/VehicleIDRequest.hpp"

#include <fmt/format.h>

#include <functional>
#include <stdexcept>

namespace ocpp {

namespace {

using domain::Session;
using domain::SessionPtr;
using domain::Sessions;
using domain::User;


// An id of 0 prints as "0"; the text "None" stands for an id that is not set.
std::string transactionIdText(const std::optional<std::int64_t>& id) {
    return id ? std::to_string(*id) : std::string("None");
}

// Zero counts like a reading that is not there, so the choice of a stop reading for an unknown
// session falls through a 0.0 to the next candidate.
bool emptyReading(const std::optional<double>& v) { return !v || *v == 0.0; }

}  // namespace

// --- signed meter data

Json OcppController::getOCPPTransactionMessage(const domain::EichrechtTransactionData& midTransactionData,
                                               const std::string& encoding) {
    // Both checks throw instead of returning an empty value. transactionStop catches this and
    // sends the stop without signed data, so a new caller has to catch as well.
    if (midTransactionData.ocmfData.empty())
        throw std::invalid_argument("the meter's transaction holds no signed data");
    // Only the meter's final record is the transaction's end: its begin record is never sent as
    // one.
    if (!domain::ocmfEndsTransaction(midTransactionData.ocmfData))
        throw std::invalid_argument("the meter's signed data holds no end of the transaction");
    std::string value;
    // An empty encoding setting means the same as "plain": the signed text goes out unchanged. Any
    // other unknown name throws instead of sending data the receiver could not decode.
    if (encoding.empty() || encoding == "plain")
        value = midTransactionData.ocmfData;
    else if (encoding == "base64")
        value = base64Encode(midTransactionData.ocmfData);
    else
        throw std::invalid_argument("unknown signed data encoding '" + encoding + "'");
    using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;
    Json sampled = {{"value", std::move(value)},
                    {"context", SampledValue::CONTEXT_TRANSACTION_END},
                    {"format", "SignedData"},
                    {"measurand", SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER},
                    {"unit", SampledValue::UNIT_WH}};
    // An end time of zero or below counts as not set; the wall clock at the moment of conversion
    // then dates the record.
    const double end = midTransactionData.endTimestamp;
    // The result is a list with one entry holding one sampled value. Being non-empty, it makes
    // transactionStop leave out the configured stop measurands.
    return Json::array({Json{{"timestamp", end > 0.0 ? getOcppTimestamp(end)
                                                     : getOcppTimestamp(loop().wallSeconds())},
                             {"sampledValue", Json::array({std::move(sampled)})}}});
}

// --- start

void OcppController::transactionStart(const SessionPtr& transaction) {
    // The protocol client has to exist first; a start asked for earlier throws instead of being
    // dropped without notice.
    if (!ocpProtocol) throw std::logic_error("OcppController: no protocol client before ambrelReady");
    framework::Deferred d;
    // The answer can arrive after the controller is gone, and the callback holds a bare `this`.
    // The token is tried first, so the controller is not touched once it has expired. The session
    // itself is held by shared pointer until the callback goes away.
    const std::weak_ptr<bool> alive = alive_;
    d.addCallback([this, alive, transaction](std::any answer) -> std::any {
        if (alive.lock()) callbackTransactionStart(transaction, answer);
        return {};
    });
    _prepareIdTag(transaction->user);
    ocpProtocol->startTransactionOCPP(transaction, d);
    if (receivedOcppMessageHandler) receivedOcppMessageHandler->transactionsChanged();
}

// Sorts the answer to a start into four cases: no session in it (the start counts as
// unauthorized), a user exempt from the central system's verdict, a status other than accepted
// (stop now or watch the energy), and accepted (store the verdict, then perhaps send the vehicle
// id).
void OcppController::callbackTransactionStart(const SessionPtr& transaction,
                                              const std::any& respTransactionData) {
    // The pointer form of any_cast gives null for another type instead of throwing, so failures
    // and unexpected answers both end in the branch below.
    const SessionPtr* answerPtr = std::any_cast<SessionPtr>(&respTransactionData);
    if (answerPtr == nullptr || !*answerPtr) {
        transaction->bTransactionRunningUnauthorized = true;
        const auto* failure = std::any_cast<framework::Failure>(&respTransactionData);
        framework::logInfo(*log_,
                           "!!!!   CRITICAL FAILURE {} IN OCPP CONTROLLER AFTER BACKEND "
                           "COMMUNICATION    !!!!",
                           failure != nullptr ? std::string(failure->what())
                                              : std::string(respTransactionData.type().name()));
        return;
    }
    const SessionPtr answer = *answerPtr;
    // This compares the objects, not their contents: getting back the very session that was sent
    // marks the transaction as unauthorized, a separate answer record clears the mark.
    transaction->bTransactionRunningUnauthorized = answer == transaction;
    const std::string sessionLine =
        fmt::format("    [~] SessionID: [{}] -> TransactionID: [{}] ON ({})", transaction->sessionId,
                    transactionIdText(answer->transactionId),
                    transaction->connectorId ? std::to_string(*transaction->connectorId) : "None");

    // For these users the verdict is ignored but the answer still matters: the transaction id is
    // taken over, while the last argument, false, keeps the answered user data out of the session.
    // The flag set above is overruled, so the transaction stays marked as unauthorized.
    if (_bOmitBackedAuthForNativeIdTags && isNativeUser(transaction->user)) {
        framework::logInfo(*log_,
                           "    [~] Omit OCPP StartTransaction idTag status because {} is 'native'",
                           transaction->user->toString());
        transaction->bTransactionRunningUnauthorized = true;
        updateSessionDataFromOCPPBackend(transaction->sessionId, *answer, true, false);
        return;
    }
    // An answer without a user yields an empty status, which differs from accepted and so is
    // handled like a rejection.
    const std::string status = answer->user ? answer->user->status : std::string();
    if (status != User::ACCEPTED) {
        // The answer is stored before anything is stopped or watched, so the session already
        // carries its transaction id and status by then. For a session no longer known, this call
        // may send the stop itself.
        updateSessionDataFromOCPPBackend(transaction->sessionId, *answer, true);
        log_->info(sessionLine);
        // A session that has left the running states while the answer was under way needs neither
        // a stop nor an energy watch.
        if (!cpc->getSessions({.sessionId = transaction->sessionId,
                               .sessionState = Sessions::TRANSACTION_RUNNING_STATES}))
            return;
        // The setting decides between ending the rejected transaction at once and letting it run
        // on until MaxEnergyOnInvalidId is reached.
        if (ocppConfiguration_->defaultParameterBool("StopTransactionOnInvalidId")) {
            framework::logInfo(*log_, "    [x] TRANSACTION [{}] DE-AUTHORIZED BY CS '{}'",
                               transactionIdText(answer->transactionId), status);
            // Without a connector id -1 is passed, and a plug is stopped only where its own
            // connector id equals that value.
            stopOnConnectorId(transaction->connectorId.value_or(-1), transaction,
                              Sessions::STOPREASON_DE_AUTHORIZED);
            return;
        }
        // The entry must exist before the task starts, because a pass that finds no entry for its
        // session ends the watch. A later transaction under the same session id takes over the
        // entry, and the earlier watch then ends by itself.
        _energyWatches.insert_or_assign(transaction->sessionId, transaction);
        std::string name = _checkMaxEnergyOnInvalidIdTaskName;
        // The name template has to contain "{}"; otherwise find gives npos and replace throws
        // std::out_of_range.
        name.replace(name.find("{}"), 2, transactionIdText(transaction->transactionId));
        _checkMaxEnergyOnInvalidIdTask =
            framework::Task::create(loop(), checkIfMaxEnergyOnInvalidIdExpired(transaction), name);
        _checkMaxEnergyOnInvalidIdTask->addDoneCallback(framework::handleTaskResultShouldStop);
        return;
    }
    updateSessionDataFromOCPPBackend(transaction->sessionId, *answer, true);
    log_->info(sessionLine);
    // This comes after the update above, so the request can carry the transaction id just stored
    // in the session.
    if (_sendVehicleIdEnabled && _autoChargeEnabled) {
        const domain::PlugValuesPtr pv = getPlugValues(transaction->plug);
        if (pv && pv->bIsAutoChargeCapable) {
            // A transaction without an id puts a null into the request, and evccId may still be
            // empty. _sendVehicleIdMessage checks both and parks a request that is not complete.
            auto request = std::make_shared<VehicleIDRequest>(
                transaction->transactionId ? Json(*transaction->transactionId) : Json(), pv->evccId);
            _sendVehicleIdMessage(request, transaction);
        }
    }
}

// --- energy limit for invalid id tags

namespace {

// Passes until one says it is done; ends silently once the controller is gone (the frame holds
// only the token, the loop and the pass).
boost::asio::awaitable<void> repeatEverySecond(std::weak_ptr<bool> alive, framework::Loop& loop,
                                               double interval, std::function<bool()> pass) {
    // The token is checked again after each sleep and right before the pass, since the pass uses
    // the controller. The first pass runs at once, so a limit already exceeded does not wait for
    // one interval.
    for (;;) {
        if (!alive.lock()) co_return;
        if (!pass()) co_return;
        co_await loop.sleep(interval);
    }
}

}  // namespace

boost::asio::awaitable<void> OcppController::checkIfMaxEnergyOnInvalidIdExpired(
    SessionPtr transaction) {
    // Not a coroutine itself: nothing of the controller is read once it may be gone.
    return repeatEverySecond(alive_, loop(), static_cast<double>(_CHECK_MAX_ENERGY_ON_INVALID_ID_TASK),
                             [this, transaction] {
                                 // The entry is looked up anew on each pass:
                                 // maxEnergyOnInvalidIdChanged may have erased it, or another
                                 // transaction may hold it now. Returning false ends the loop, and
                                 // in that case the entry is left to its new owner.
                                 const auto watch = _energyWatches.find(transaction->sessionId);
                                 if (watch == _energyWatches.end() ||
                                     watch->second.lock() != transaction)
                                     return false;
                                 if (maxEnergyOnInvalidIdPass(*transaction)) return true;
                                 // The pass has either stopped the transaction or found it no
                                 // longer running, so nothing is left to watch.
                                 _energyWatches.erase(watch);
                                 return false;
                             });
}

// Applies a changed limit to the watched transactions at once instead of at their next pass. An
// entry erased here also ends its periodic task, which finds nothing at its next lookup.
void OcppController::maxEnergyOnInvalidIdChanged() {
    for (auto it = _energyWatches.begin(); it != _energyWatches.end();) {
        const auto transaction = it->second.lock();
        // Either branch yields the next valid iterator; entries whose session no longer exists are
        // erased along with the finished ones.
        it = transaction && maxEnergyOnInvalidIdPass(*transaction) ? std::next(it)
                                                                   : _energyWatches.erase(it);
    }
}

// Returns true while the watch has to go on. With a limit of 500, an energy of 499 continues and
// 500 stops the plug and returns false.
bool OcppController::maxEnergyOnInvalidIdPass(Session& transaction) {
    // A transaction that ended some other way ends the watch without a stop action or a status
    // message.
    if (!domain::isIn(transaction.state, Sessions::TRANSACTION_RUNNING_STATES)) return false;
    const Json limit = ocppConfiguration_->defaultParameter("MaxEnergyOnInvalidId");
    // A limit that is not a number counts as 0. No energy of zero or more is below that, so such a
    // transaction is stopped at the first pass.
    const double maximum = limit.is_number() ? limit.get<double>() : 0.0;
    if (transaction.energy < maximum) return true;
    // The mark is set before the stop action, so code that runs because of the stop can already
    // see why it happened.
    transaction.bStoppedBecauseMaxEnergyOnInvalidIdReached = true;
    cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, transaction.plug);
    if (ocpProtocol)
        ocpProtocol->statusNotificationOCPP(
            {.status = std::string(StatusNotificationRequest::STATUS_SUSPENDED_EVSE),
             .connectorId = transaction.connectorId});
    return false;
}

// --- vehicle identifier

void OcppController::_sendVehicleIdMessage(const MessagePtr& request, const SessionPtr& session) {
    // A request goes out only with both a transaction id and a vehicle id. Anything else is parked
    // under its plug, one per plug, and a newer request replaces the one waiting there.
    const auto* vid = dynamic_cast<const VehicleIDRequest*>(request.get());
    if (vid != nullptr && vid->hasTransactionId() && !vid->vehicleId().empty()) {
        sendDataTransferRequest(request, session, false);
        return;
    }
    _pendingVidRequests.insert_or_assign(session->plug, std::make_pair(request, session));
}

void OcppController::_vehicleIdReceived(const VehicleIdMsg& msg) {
    const auto it = _pendingVidRequests.find(msg.plug);
    if (it == _pendingVidRequests.end()) return;
    // The pair is taken out and its entry erased before sending, because _sendVehicleIdMessage
    // parks the request again under the session's plug if it is still incomplete. Erasing
    // afterwards would throw away the newly parked request.
    auto [request, session] = std::move(it->second);
    _pendingVidRequests.erase(it);
    // The id is written into the parked request itself, so the rest of it stays as it was built at
    // the start.
    if (Value* field = request->find("VehicleId")) *field = msg.id;
    _sendVehicleIdMessage(request, session);
}

// --- stop

void OcppController::transactionStop(const SessionPtr& transaction) {
    if (!ocpProtocol) throw std::logic_error("OcppController: no protocol client before ambrelReady");
    if (transaction->midData && !ocppConfiguration_->omitOcmfTransactions()) {
        // A conversion that fails must not keep the StopTransaction from the central system:
        // the stop goes without the signed data (the stop measurands then apply).
        try {
            // A successful conversion replaces data stored earlier, including what the overload
            // with transactionData put there. If it throws, the assignment does not happen and the
            // earlier data remains.
            transaction->stopTransactionData = getOCPPTransactionMessage(
                *transaction->midData, ocppConfiguration_->ocmfDataEncoding());
        } catch (const std::exception& e) {
            framework::logWarning(*log_,
                                  "!!! SIGNED METER DATA OF SESSION [{}] NOT CONVERTED ({}): "
                                  "STOP TRANSACTION SENT WITHOUT IT",
                                  transaction->sessionId, e.what());
        }
    }
    _prepareIdTag(transaction->user);
    framework::Deferred d;
    const std::weak_ptr<bool> alive = alive_;
    // Registered for success and failure alike; callbackSendStopTransaction tells them apart by
    // the type it finds in the answer.
    d.addBoth([this, alive, transaction](std::any answer) -> std::any {
        if (alive.lock()) callbackSendStopTransaction(transaction, answer);
        return {};
    });
    _settleStopReason(*transaction);
    std::optional<Json> meterValues;
    const Json& own = transaction->stopTransactionData;
    // Null and an empty list, object or text all mean that the session brings no data of its own.
    // This is read after the conversion above, so signed data counts as own data.
    const bool hasData = !(own.is_null() || (own.is_array() && own.empty()) ||
                           (own.is_object() && own.empty()) ||
                           (own.is_string() && own.get_ref<const std::string&>().empty()));
    const Json sampled = ocppConfiguration_->defaultParameter("StopTxnSampledData");
    const std::string measurands = sampled.is_string() ? sampled.get<std::string>() : std::string();
    // Configured measurands are read only when the session has no data to send, the setting names
    // some, and the JSON version of the protocol is in use.
    if (!hasData && !measurands.empty() && ocppVersion_ == VERSION_16_JSON) {
        std::vector<std::string> names;
        std::size_t from = 0;
        // Splits at commas without trimming: "A,B" gives "A" and "B", and a trailing comma gives
        // an empty last name. For the last name comma is npos, and substr cuts the huge length
        // down to the end of the text.
        for (;;) {
            const std::size_t comma = measurands.find(',', from);
            names.push_back(measurands.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        // The register the stop is billed on, not whatever the plug reads by now.
        meterValues = packMeterValueObjects(transaction->plug, names,
                                            transaction->transactionStart.energy
                                                ? transaction->transactionStop.energy
                                                : std::nullopt);
    }
    // meterValues stays unset when the session has its own data, which travels inside the
    // transaction.
    ocpProtocol->stopTransactionOCPP(transaction, d, std::nullopt, meterValues);
    if (receivedOcppMessageHandler) receivedOcppMessageHandler->transactionsChanged();
}

void OcppController::transactionStop(const SessionPtr& transaction, const Json& transactionData) {
    // Null leaves the data already in the session untouched. Other data is stored first, and the
    // overload called next may still replace it with the signed record.
    if (!transactionData.is_null()) transaction->stopTransactionData = transactionData;
    transactionStop(transaction);
}

// Takes over the central system's verdict that comes with the answer to a stop. An answer without
// a session or without a user changes nothing but the flag.
void OcppController::callbackSendStopTransaction(const SessionPtr& transaction,
                                                 const std::any& respTransaction) {
    const SessionPtr* answer = std::any_cast<SessionPtr>(&respTransaction);
    // Unlike at the start, a failed request clears the flag here; it is set only when the same
    // session object comes back.
    transaction->bTransactionRunningUnauthorized = answer != nullptr && *answer == transaction;
    if (answer == nullptr || !*answer || !(*answer)->user) return;
    // A waiting status is no verdict yet, so it must not overwrite what the session's user already
    // carries.
    if ((*answer)->user->status == User::WAITING) return;
    updateSessionDataFromOCPPBackend(transaction->sessionId, **answer);
    _updateUserListsWithUser(transaction->user, false);
}

// Stops the first plug found on the connector. True means that the stop action was passed on, not
// that charging has ended.
bool OcppController::stopOnConnectorIdRequested(int connectorId, const SessionPtr& transaction,
                                                const std::optional<std::string>& reason) {
    // In this mode the request is refused before the session is touched, so its stop reason stays
    // as it was.
    if (useMinimalRemoteCommandSet) {
        framework::logInfo(*log_,
                           "    [i] SESSION [{}] NOT STOPPED ({}) -> OCPP IS NOT AUTHENTICATION "
                           "AUTHORITY",
                           transaction ? transaction->sessionId : std::string(),
                           reason.value_or(std::string()));
        return false;
    }
    for (const auto& [plug, pv] : plugs) {
        if (!pv || pv->connectorId != connectorId) continue;
        // The reason is written only once a matching plug is found, and before the stop action, so
        // a request for an unknown connector leaves no reason behind.
        if (transaction && reason && !reason->empty()) transaction->stopReason = *reason;
        framework::logInfo(*log_, "    [!] TRY STOPPING TRANSACTION ON CONNECTOR-ID {} NOW",
                           connectorId);
        cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, plug);
        return true;
    }
    return false;
}

void OcppController::stopOnConnectorId(int connectorId, const SessionPtr& transaction,
                                       std::optional<std::string> reason) {
    // The result is dropped: a caller that has to know whether a plug was found uses
    // stopOnConnectorIdRequested.
    stopOnConnectorIdRequested(connectorId, transaction, reason);
}

void OcppController::writeSessionsNow() {
    if (cpc != nullptr) cpc->writeSessionsNow();
}

// --- session update

void OcppController::updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                                      const domain::OCPPTransaction& data) {
    // Brings the protocol's record into the form of a session so that one overload does the
    // storing. A transaction id that cannot be read as a number stays unset, and an absent user
    // becomes a new User object.
    Session record;
    record.sessionId = data.sessionId;
    if (const auto id = OCPProtocol::transactionIdValue(data.transactionId))
        record.transactionId = *id;
    record.user = data.user ? data.user : std::make_shared<User>();
    updateSessionDataFromOCPPBackend(sessionId, record);
}

void OcppController::updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                                      const Session& newTransactionData,
                                                      bool stopUnknownSession,
                                                      bool updateUserData) {
    // An answer that names no session is ignored entirely, even if it carries a transaction id.
    if (newTransactionData.sessionId.empty()) return;
    // The lookup uses the sessionId argument; the id inside the answer is used for the check above
    // and in log lines.
    const SessionPtr session = cpc != nullptr ? cpc->getSessions({.sessionId = sessionId}) : nullptr;
    if (session) {
        const domain::UserPtr& answered = newTransactionData.user;
        // A user still carrying the charger's own offline decision brings no verdict to keep.
        if (updateUserData && answered && !answered->idTag.empty() &&
            !answered->bIsLocalAuthorized) {
            if (!session->user) session->user = std::make_shared<User>();
            // The verdict is written into the existing User object instead of swapping the
            // pointer, so others who share that object see it too. Its idTag is left alone; the
            // answered tag goes into backendIdTag.
            domain::User& user = *session->user;
            user.backendIdTag = _prepareIdTag(answered);
            // The text "None" stands for no expiry date and is stored as an empty text.
            user.expiryDate = answered->expiryDate == "None" ? std::string() : answered->expiryDate;
            user.parentIdTag = answered->parentIdTag;
            user.status = answered->status;
            user.bIsLocalAuthorized = false;
            // Called after the fields are set, so the user lists receive the new status and expiry
            // date.
            _updateUserListsWithUser(session->user, false);
        }
        const Json id = newTransactionData.transactionId ? Json(*newTransactionData.transactionId)
                                                         : Json("");
        // An answer without a usable id leaves the session's transaction id as it is; the value is
        // dereferenced only after the check has passed.
        if (OCPProtocol::isValidOCPPTransactionId(id))
            cpc->setTransactionId(session, *OCPProtocol::transactionIdValue(id));
        return;
    }
    framework::logInfo(*log_, "    [-] SESSION [{}] TO TRANSACTION ID [{}] IS NOT KNOWN",
                       newTransactionData.sessionId,
                       transactionIdText(newTransactionData.transactionId));
    if (!stopUnknownSession) return;
    // A stop already queued for this session will reach the central system by itself, so a second
    // one is not created.
    if (!requestHandler
             ->getRequests({.messageType = MessageType::of<StopTransactionRequest>(),
                            .sessionId = sessionId})
             .empty())
        return;
    framework::logInfo(*log_,
                       "    [x] SEND STOP TRANSACTION [{}] BECAUSE VERY LIKELY 'STOP' WILL NOT "
                       "HAPPEN OTHERWISE",
                       newTransactionData.sessionId);
    // The answer is const and belongs to the caller, so the stop readings are filled in on a copy.
    auto record = std::make_shared<Session>(newTransactionData);
    const domain::TimeEnergy& stop = record->transactionStop;
    const domain::TimeEnergy& interm = record->transactionInterm;
    const domain::TimeEnergy& start = record->transactionStart;
    domain::TimeEnergy pair;
    // Time and energy are chosen separately, stop before intermediate before start. A stop reading
    // with a time but an energy of 0 and an intermediate energy of 1500 gives the stop time with
    // 1500. The start values are taken even if they are empty.
    pair.time = !emptyReading(stop.time)     ? stop.time
                : !emptyReading(interm.time) ? interm.time
                                             : start.time;
    pair.energy = !emptyReading(stop.energy)     ? stop.energy
                  : !emptyReading(interm.energy) ? interm.energy
                                                 : start.energy;
    // Assigned only after both choices are made, because `stop` refers to this very field.
    record->transactionStop = pair;
    if (ocpProtocol) ocpProtocol->stopTransactionOCPP(record);
}

std::vector<SessionPtr> OcppController::getStoppedTransactionList() {
    if (cpc == nullptr) return {};
    return cpc->getSessionList({.sessionState = Sessions::SHUTDOWN_STATES});
}

// --- bookkeeping of queued requests

void OcppController::removeOldRequest(const std::optional<std::string>& sessionId) {
    // An empty id counts like none: both lead to the removal of all offline requests below instead
    // of one session's.
    if (sessionId && !sessionId->empty()) {
        for (const OCPPRequestPtr& request : requestHandler->getRequests({.sessionId = *sessionId})) {
            framework::logInfo(*log_, "      [X] DELETE OCPP REQ: {}", request->toString());
            requestHandler->removeRequest(request);
        }
        return;
    }
    log_->info("    [X] DELETE ALL OFFLINE OCPP REQUESTS");
    requestHandler->deleteOfflineRequests();
}

namespace {
// Without a target type every request matches. With one, a request that holds no message does not
// match.
bool matchesType(const OCPPRequest& request, const std::optional<MessageType>& targetType) {
    return !targetType || (request.reqMsg && targetType->isInstance(*request.reqMsg));
}
}  // namespace

bool OcppController::removeRequest(const std::string& uuid, std::optional<MessageType> targetType) {
    // The list is the function's own, so removing requests from the handler does not disturb the
    // loop over it.
    const auto open =
        requestHandler->getRequests({.uuidReq = uuid, .status = OCPPRequest::OPEN});
    bool handed = false;
    for (const OCPPRequestPtr& request : open) {
        if (!matchesType(*request, targetType)) continue;
        requestHandler->removeRequest(request);
        handed = true;
    }
    // True if at least one open request was removed, so false covers both an unknown uuid and one
    // of another type.
    return handed;
}

OCPPRequestPtr OcppController::pendingRequestExists(const std::string& uuid,
                                                    std::optional<MessageType> targetType) {
    // Looks without removing: the first open request of the type stays queued, while removeRequest
    // takes it out.
    for (const OCPPRequestPtr& request :
         requestHandler->getRequests({.uuidReq = uuid, .status = OCPPRequest::OPEN}))
        if (matchesType(*request, targetType)) return request;
    return nullptr;
}

}  // namespace ocpp
