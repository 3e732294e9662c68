// ReceivedOcppMessageHandlers: Reset, UnlockConnector, ChangeAvailability, TriggerMessage and
// DataTransfer, carried out on the charge point controller and the protocol client.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/model/ChangeAvailabilityRequest.hpp"
#include "ocpp/ocpp16/model/ChangeAvailabilityResponse.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/DataTransferResponse.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/ResetRequest.hpp"
#include "ocpp/ocpp16/model/ResetResponse.hpp"
#include "ocpp/ocpp16/model/TriggerMessageRequest.hpp"
#include "ocpp/ocpp16/model/TriggerMessageResponse.hpp"
#include "ocpp/ocpp16/model/UnlockConnectorResponse.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace ocpp {

namespace {

// A member that is absent or not text reads as an empty string, so the handlers need no separate
// presence check: an empty type or message name matches none of the known ones and takes the same
// refusal path as a wrong one.
std::string textOf(const Value& value) { return value.isText() ? std::string(value.text()) : std::string(); }

// The integer member `name` of `data` when T holds it; none for any other value.
template <class T>
std::optional<T> integerMember(const Json& data, const char* name) {
    // A member that is missing, a string, or a number with a fraction gives none, so callers treat
    // a wrong type just like an absent value.
    const auto it = data.find(name);
    if (it == data.end() || !it->is_number_integer()) return std::nullopt;
    // The JSON library keeps non-negative integers as unsigned 64-bit, so they are compared
    // unsigned before any cast. With T as int, 3000000000 exceeds 2147483647 and gives none; with
    // T as a 64-bit integer it is returned. Reading it as signed first could turn a value above
    // the signed 64-bit maximum into a negative one that passes the range check.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    // What arrives here is stored as signed, so both ends of T's range have to be checked.
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

// A vehicle at the plug (in a session or waiting for its authorization) keeps the plug in
// service until it has left.
bool vehicleAt(const domain::PlugValues& pv) {
    using domain::PlugValues;
    // The test works by exclusion: a state outside the listed idle, reserved, boot, unavailable
    // and error states counts as a vehicle. A state added later therefore makes ChangeAvailability
    // answer Scheduled unless it is listed here too.
    const std::string& state = pv.genericControllerState;
    return state != PlugValues::S_READY && state != PlugValues::S_RESERVED &&
           state != PlugValues::S_BOOT && state != PlugValues::S_UNAVAILABLE &&
           !domain::isIn(state, PlugValues::ERROR_STATES);
}

}  // namespace

// --- Reset

framework::Deferred ReceivedOcppMessageHandlers::receiveReset(MessagePtr request) {
    calls.emplace_back("receiveReset");
    const std::string type = textOf(request->field("type"));
    auto response = std::make_shared<ResetResponse>();
    // The type must equal one of the two constants exactly, with no trimming or change of case.
    const bool known = type == ResetRequest::TYPE_HARD || type == ResetRequest::TYPE_SOFT;
    // An unknown type, a reset already accepted and a missing controller all give Rejected.
    // Checking the controller here is what lets the deferred work below use it without another
    // test.
    if (!known || !ocpp_.runningResetType.empty() || ocpp_.cpc == nullptr) {
        // The type comes from the peer and may be of any length, so at most 20 characters of it
        // reach the log.
        framework::logInfo(ocpp_.logger(), "!!! Reset {} rejected{}", type.substr(0, 20),
                           ocpp_.runningResetType.empty() ? "" : ": a reset is in progress");
        response->field("status") = std::string(ResetResponse::STATUS_REJECTED);
        return answer(response);
    }
    // Set before the answer goes out, so a second Reset arriving between the answer and the
    // shutdown is rejected. This handler does not clear it again.
    ocpp_.runningResetType = type;
    framework::logInfo(ocpp_.logger(), "*** Reset {} accepted", type);
    // Stopping transactions and shutting down wait until the answer has been given, because the
    // central system must learn of the acceptance before the charger goes down. The type is
    // copied, since the local is gone by then.
    afterAnswer([this, type] {
        const bool hard = type == ResetRequest::TYPE_HARD;
        const std::string reason =
            hard ? domain::Sessions::STOPREASON_HARD_RESET : domain::Sessions::STOPREASON_SOFT_RESET;
        // Transactions are stopped before the shutdown is scheduled, so each carries the hard or
        // soft reset as its stop reason. An entry that is null or has no connector is skipped, as
        // there is no connector to stop it on.
        for (const domain::SessionPtr& running : ocpp_.getRunningTransactionList()) {
            if (running && running->connectorId)
                ocpp_.stopOnConnectorId(*running->connectorId, running, reason);
        }
        ocpp_.cpc->scheduleShutdown(hard ? framework::ShutdownReasons::OCPP_RESET_HARD
                                         : framework::ShutdownReasons::OCPP_RESET_SOFT);
    });
    response->field("status") = std::string(ResetResponse::STATUS_ACCEPTED);
    return answer(response);
}

// --- UnlockConnector

framework::Deferred ReceivedOcppMessageHandlers::receiveUnlockConnector(MessagePtr request) {
    calls.emplace_back("receiveUnlockConnector");
    // Connector 0 stands for the whole charge point and has no single plug to unlock, so it is
    // kept away from the plug lookup. It ends in NotSupported, as do an unreadable id and a
    // connector without a plug.
    const auto connectorId = connectorIdOf(request->field("connectorId"));
    const auto plug = connectorId && *connectorId != OcppController::CONNECTORID_WHOLE_CHARGEBOX
                          ? ocpp_.getPlugBy(*connectorId)
                          : std::nullopt;
    if (!plug || ocpp_.cpc == nullptr) {
        auto response = std::make_shared<UnlockConnectorResponse>();
        response->field("status") = std::string(UnlockConnectorResponse::STATUS_NOT_SUPPORTED);
        return answer(response);
    }
    // The charge point controller answers the unlock; without an answer in time it failed.
    struct Pending {
        // State shared by the timer and the controller's callback, which both outlive this call.
        // Whichever comes first answers the deferred.
        framework::Deferred d;
        bool done = false;
        framework::DelayedCall timer;
    };
    auto pending = std::make_shared<Pending>();
    const auto finish = [pending](std::string_view status) {
        // A deferred may be answered just once. A controller result after the timeout, or a second
        // result, ends here without effect.
        if (pending->done) return;
        pending->done = true;
        // The timer is stopped as soon as a result is in; when the timeout itself calls this, it
        // has already fired.
        pending->timer.cancel();
        auto response = std::make_shared<UnlockConnectorResponse>();
        response->field("status") = std::string(status);
        pending->d.callback(MessagePtr(std::move(response)));
    };
    // Armed before the action is requested, so a controller that reports its result within the
    // call already finds a timer to cancel.
    pending->timer = loop().callLater(UNLOCK_ANSWER_TIMEOUT, [finish] {
        finish(UnlockConnectorResponse::STATUS_UNLOCK_FAILED);
    });
    framework::logInfo(ocpp_.logger(), "*** UnlockConnector {} ({})", *connectorId, *plug);
    ocpp_.cpc->actionOnPlug(
        domain::PLUG_ACTION::UNLOCK_ACTION, *plug, nullptr,
        domain::ActionCallback([finish](const std::string& result) {
            // Results are mapped by name: accepted becomes Unlocked, not supported stays
            // NotSupported, and any other text counts as a failed unlock, so an unexpected result
            // cannot leave the request unanswered.
            if (result == domain::ACTION_RESPONSE::ACCEPTED_RESPONSE)
                finish(UnlockConnectorResponse::STATUS_UNLOCKED);
            else if (result == domain::ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE)
                finish(UnlockConnectorResponse::STATUS_NOT_SUPPORTED);
            else
                finish(UnlockConnectorResponse::STATUS_UNLOCK_FAILED);
        }));
    return pending->d;
}

// --- ChangeAvailability

void ReceivedOcppMessageHandlers::setAvailability(int connectorId, const std::string& type) {
    // Runs after the answer has been given, so without a controller it can only do nothing.
    if (ocpp_.cpc == nullptr) return;
    // Whatever is not Operative is carried out as Inoperative. The caller must have checked the
    // type, as receiveChangeAvailability does.
    const std::string& action = type == ChangeAvailabilityRequest::TYPE_OPERATIVE
                                    ? domain::PLUG_ACTION::SET_AVAILABLE_ACTION
                                    : domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION;
    // Status changes of the plug while the change is carried out are held and sent after it.
    bChangeAvailabilityOngoing = true;
    // One connector may have several plugs and connector 0 stands for all of them, so the action
    // goes to every plug found. The empty callback means that no result is waited for.
    for (const std::string& plug : plugsOf(connectorId))
        ocpp_.cpc->actionOnPlug(action, plug, nullptr, {});
    bChangeAvailabilityOngoing = false;
    // Goes through every connector with a held status, not just the one changed. The ongoing flag
    // is already down, so these notifications are no longer subject to the hold.
    for (auto& [connector, blocked] : ocpp_.blockStatusNotificationForConnectorId) {
        if (!blocked) continue;
        // The mark is cleared before sending, so one set anew during the send is not wiped out.
        blocked = false;
        ocpp_.sendStatusForConnector(connector);
    }
}

bool ReceivedOcppMessageHandlers::chargePointInoperative() const {
    // Every plug taken out of service by its kept availability.
    bool any = false;
    for (const auto& [name, pv] : ocpp_.plugs) {
        if (!pv) continue;
        // Only a kept value of exactly false counts as out of service; a single plug with another
        // value settles the answer. With one plug false and one true the charge point is still
        // operative.
        if (config_.getValue("Dispenser/Plugs/" + name + "/Enable") != Json(false)) return false;
        any = true;
    }
    // Without a single usable plug entry the result is false, rather than calling an empty charge
    // point inoperative.
    return any;
}

framework::Deferred ReceivedOcppMessageHandlers::receiveChangeAvailability(MessagePtr request) {
    calls.emplace_back("receiveChangeAvailability");
    const auto connectorId = connectorIdOf(request->field("connectorId"));
    const std::string type = textOf(request->field("type"));
    auto response = std::make_shared<ChangeAvailabilityResponse>();
    const bool knownType = type == ChangeAvailabilityRequest::TYPE_OPERATIVE ||
                           type == ChangeAvailabilityRequest::TYPE_INOPERATIVE;
    // The plug lookup comes last because it needs a readable connector id. An id that no plug
    // belongs to is rejected here, so the loop below has at least one plug to work on.
    if (!connectorId || !knownType || ocpp_.cpc == nullptr || plugsOf(*connectorId).empty()) {
        response->field("status") = std::string(ChangeAvailabilityResponse::STATUS_REJECTED);
        return answer(response);
    }
    // Connector 0 is every plug. The change is kept at once (also across a restart); a plug
    // with a running transaction or a vehicle leaves service once the transaction has ended and
    // the vehicle has left.
    std::vector<int> ids;
    bool scheduled = false;
    // One pass settles both the answer and the work. A single busy plug makes the whole answer
    // Scheduled, and only for Inoperative: going back to Operative has nothing to wait for.
    for (const std::string& plug : plugsOf(*connectorId)) {
        const auto& pv = ocpp_.plugs.at(plug);
        if (type == ChangeAvailabilityRequest::TYPE_INOPERATIVE &&
            (runningTransactionOn(pv->connectorId) || vehicleAt(*pv)))
            scheduled = true;
        // Plugs can share a connector, and setAvailability already handles every plug of the id it
        // gets, so each id is kept once. Plugs on connectors 1, 1 and 2 give the ids 1 and 2.
        if (std::find(ids.begin(), ids.end(), pv->connectorId) == ids.end())
            ids.push_back(pv->connectorId);
    }
    framework::logInfo(ocpp_.logger(), "*** ChangeAvailability {} on connector {}: {}", type,
                       *connectorId, scheduled ? "Scheduled" : "Accepted");
    // The same work is queued for Scheduled and Accepted; the difference lies in the answer alone.
    // The ids and the type are copied because the request's locals are gone when this runs.
    afterAnswer([this, ids, type, whole = *connectorId == 0] {
        // Must be read before the changes, as it is compared with the state after them. If
        // connector 1 is already out and connector 2 follows, it goes from false to true and a
        // status for connector 0 is sent as well. A request for connector 0 sends that status even
        // without a change.
        const bool wasInoperative = chargePointInoperative();
        for (int id : ids) setAvailability(id, type);
        // The charge point itself (connector 0) is unavailable while every plug is.
        if (whole || chargePointInoperative() != wasInoperative) ocpp_.sendStatusForConnector(0);
    });
    response->field("status") = std::string(scheduled ? ChangeAvailabilityResponse::STATUS_SCHEDULED
                                                       : ChangeAvailabilityResponse::STATUS_ACCEPTED);
    return answer(response);
}

// --- TriggerMessage

void ReceivedOcppMessageHandlers::triggerMessage(std::string_view message,
                                                 std::optional<int> connectorId) {
    using E = TriggerMessageRequest::RequestMessageEnum;
    // The name was already checked by receiveTriggerMessage; it is looked up again because only
    // the text is handed over.
    const auto member = E::fromValue(message);
    if (!member) return;
    // The request has been answered with Accepted by now, so a failure can no longer be reported
    // in the response. It is logged and kept from reaching the code that runs the deferred work.
    try {
        switch (*member) {
            case E::REQ_BOOT_NOTIFICATION:
                // Now, also while a Pending boot waits for its interval.
                if (ocpp_.ocpProtocol) ocpp_.ocpProtocol->bootOCPP(1, true, true);
                break;
            case E::REQ_DIAGNOSTICS_STATUS_NOTIFICATION:
                // The status is derived from the running flag, so it is Uploading from the moment
                // GetDiagnostics is accepted, even before the upload task starts.
                ocpp_.sendDiagnosticsStatus(ocpp_.diagnosticsRunning ? "Uploading" : "Idle");
                break;
            case E::REQ_FIRMWARE_STATUS_NOTIFICATION:
                // The last reported status counts only while an update has started. One still
                // waiting for its retrieve date reports Idle, and so does the time after a failed
                // update.
                ocpp_.sendFirmwareStatus(firmwareWorkRuns() ? ocpp_.firmwareUpdateStatus : "Idle");
                break;
            case E::REQ_HEARTBEAT:
                if (ocpp_.ocpProtocol) ocpp_.ocpProtocol->updateHeartbeat(false, true);
                break;
            case E::REQ_METER_VALUES: {
                // Both an absent connector and connector 0 end in the list of all plugs'
                // connectors.
                std::vector<int> connectors;
                // Connector 0, the charge point: the values of every connector.
                if (connectorId && *connectorId != OcppController::CONNECTORID_WHOLE_CHARGEBOX) {
                    connectors.push_back(*connectorId);
                } else {
                    for (const auto& [name, pv] : ocpp_.plugs)
                        if (pv) connectors.push_back(pv->connectorId);
                }
                // The connector's running transaction, if there is one, goes along with its
                // sample; a connector without one is sampled too.
                for (int id : connectors)
                    ocpp_.sampleMeterValuesAndSend(runningTransactionOn(id), true, id);
                break;
            }
            case E::REQ_STATUS_NOTIFICATION:
                ocpp_.sendStatusForConnector(connectorId, false, std::nullopt, {}, true);
                break;
        }
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(), "!!! Triggered {} failed: {}", message, e.what());
    }
}

framework::Deferred ReceivedOcppMessageHandlers::receiveTriggerMessage(MessagePtr request) {
    calls.emplace_back("receiveTriggerMessage");
    const std::string message = textOf(request->field("requestedMessage"));
    auto response = std::make_shared<TriggerMessageResponse>();
    const Value& connectorField = request->field("connectorId");
    std::optional<int> connectorId;
    bool rejected = false;
    using E = TriggerMessageRequest::RequestMessageEnum;
    // Looked up before anything else, because an unknown message is NotImplemented, whatever its
    // connector or the state of the boot.
    const auto member = E::fromValue(message);
    if (!member) {
        response->field("status") = std::string(TriggerMessageResponse::STATUS_NOT_IMPLEMENTED);
        return answer(response);
    }
    // Only a status and meter values are a connector's; the other messages ignore it.
    const bool perConnector = *member == E::REQ_STATUS_NOTIFICATION || *member == E::REQ_METER_VALUES;
    // An empty text counts as no connector given, so it does not lead to a rejection.
    if (perConnector && !connectorField.isNone() &&
        !(connectorField.isText() && connectorField.text().empty())) {
        // An id that was given but cannot be read is rejected instead of being taken as absent,
        // which would trigger the message for more than was asked.
        connectorId = connectorIdOf(connectorField);
        // Connector 0 is the charger itself; an unknown connector cannot be triggered.
        rejected = !connectorId || (*connectorId != 0 && !ocpp_.getPlugBy(*connectorId));
    }
    // Until the central system has accepted the boot, only the boot itself can go out.
    if (*member != E::REQ_BOOT_NOTIFICATION &&
        (!ocpp_.ocpProtocol || !ocpp_.ocpProtocol->bFirstBootDone())) {
        framework::logInfo(ocpp_.logger(), "!!! TriggerMessage {} rejected: the boot is not accepted",
                           message);
        rejected = true;
    }
    // The connector check and the boot check both end here. An unknown connector and an early
    // request get the same status, and only the second is logged.
    if (rejected) {
        response->field("status") = std::string(TriggerMessageResponse::STATUS_REJECTED);
        return answer(response);
    }
    framework::logInfo(ocpp_.logger(), "*** TriggerMessage {}", message);
    // The message is captured as a string of its own: triggerMessage takes a view, which needs its
    // text alive when the call is made after this handler has returned.
    afterAnswer([this, message, connectorId] { triggerMessage(message, connectorId); });
    response->field("status") = std::string(TriggerMessageResponse::STATUS_ACCEPTED);
    return answer(response);
}

// --- DataTransfer

framework::Deferred ReceivedOcppMessageHandlers::receiveDataTransfer(MessagePtr request) {
    calls.emplace_back("receiveDataTransfer");
    auto response = std::make_shared<DataTransferResponse>();
    // Sets the status and answers in one step, so each check below can leave with a single return.
    const auto status = [&](std::string_view s) {
        response->field("status") = std::string(s);
        return answer(response);
    };
    const std::string vendorId = textOf(request->field("vendorId"));
    const std::string messageId = textOf(request->field("messageId"));
    // Vendor, message and controller are checked in this order, so a foreign vendor gets
    // UnknownVendorId even if its message id is unknown too. An empty vendorId is refused before
    // the comparison and cannot match an empty configured one.
    if (vendorId.empty() || vendorId != ocpp_.ocppConfiguration().vendorId())
        return status(DataTransferResponse::STATUS_UNKNOWN_VENDOR_ID);
    const bool tariff = messageId == DataTransferRequest::MESSAGE_ID_TARIFF_INFO;
    const bool receipt = messageId == DataTransferRequest::MESSAGE_ID_RECEIPT;
    if (!tariff && !receipt) return status(DataTransferResponse::STATUS_UNKNOWN_MESSAGE_ID);
    if (ocpp_.cpc == nullptr) return status(DataTransferResponse::STATUS_REJECTED);

    Json data;
    const Value& dataField = request->field("data");
    // The payload may be a text that holds JSON or JSON itself. For any other kind data stays null
    // and fails the object check below.
    if (dataField.isText()) {
        data = framework::parseJson<Json>(dataField.text(), false);
    } else if (dataField.isJson()) {
        data = dataField.json();
    }
    // A member of another type counts as absent, so it is refused as incomplete where it is
    // required.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = data.find(name);
        if (it == data.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto integer = [&](const char* name) { return integerMember<int>(data, name); };
    // The readers above refer to data but are called only past this point, where it is known to be
    // an object.
    if (!data.is_object()) {
        ocpp_.logger().warning("!!! DataTransfer " + framework::OutsideLog::peerText(messageId) +
                               ": data is no JSON object");
        return status(DataTransferResponse::STATUS_REJECTED);
    }
    if (tariff) {
        const auto connectorId = integer("connectorId");
        const auto currency = text("currency");
        const auto preAuthAmount = integer("preAuthAmount");
        const auto timestamp = text("timestamp");
        const auto tariffIt = data.find("tariff");
        // All five members are required and the connector must have a plug. The amount has to be a
        // whole number: 10 passes, 10.5 counts as missing. The tariff only has to be present; its
        // content is handed on unchecked.
        if (!connectorId || !currency || !preAuthAmount || !timestamp || tariffIt == data.end() ||
            !ocpp_.getPlugBy(*connectorId)) {
            ocpp_.logger().warning("!!! DataTransfer TariffInformation: incomplete data");
            return status(DataTransferResponse::STATUS_REJECTED);
        }
        // Everything is copied into the deferred call, since data ends with this handler. The
        // controller is tested again there because the call comes later than the check above.
        afterAnswer([this, c = *connectorId, cur = *currency, amount = *preAuthAmount,
                     t = *tariffIt, ts = *timestamp] {
            if (ocpp_.cpc) ocpp_.cpc->receivedTariffFormCloudTerminal(c, cur, amount, t, ts);
        });
        return status(DataTransferResponse::STATUS_ACCEPTED);
    }
    // Transaction ids are the central system's 64-bit integers.
    const auto transactionId = integerMember<std::int64_t>(data, "transactionId");
    const auto receiptLink = text("receiptLink");
    const auto timestamp = text("timestamp");
    const auto receiptText = text("text");
    // Present but unusable is told apart from absent, so the log names the cause. A quoted "12"
    // lands here, and so does 9223372036854775808, one above the largest signed 64-bit integer.
    // The logged value is cut to 40 characters.
    if (!transactionId && data.contains("transactionId")) {
        ocpp_.logger().warning("!!! DataTransfer Receipt: transactionId " +
                               data.at("transactionId").dump().substr(0, 40) +
                               " is no 64-bit integer");
        return status(DataTransferResponse::STATUS_REJECTED);
    }
    // The receipt's text is not among the required members; it is passed on as an optional and may
    // be empty.
    if (!transactionId || !receiptLink || !timestamp) {
        ocpp_.logger().warning("!!! DataTransfer Receipt: incomplete data");
        return status(DataTransferResponse::STATUS_REJECTED);
    }
    afterAnswer([this, id = *transactionId, link = *receiptLink, ts = *timestamp, receiptText] {
        if (ocpp_.cpc) ocpp_.cpc->receivedReceiptFromOCPP(id, link, ts, receiptText);
    });
    return status(DataTransferResponse::STATUS_ACCEPTED);
}

}  // namespace ocpp
