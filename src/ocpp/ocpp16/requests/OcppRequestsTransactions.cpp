// ReceivedOcppMessageHandlers: RemoteStartTransaction, RemoteStopTransaction, ReserveNow and
// CancelReservation, carried out by the charge point controller.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"
#include "ocpp/ocpp16/model/CancelReservationResponse.hpp"
#include "ocpp/ocpp16/model/RemoteStartTransactionRequest.hpp"
#include "ocpp/ocpp16/model/RemoteStartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/RemoteStopTransactionResponse.hpp"
#include "ocpp/ocpp16/model/ReserveNowResponse.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/User.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/TimeText.hpp"

namespace ocpp {

namespace {

// Carries out remote starts, remote stops and reservations through the charge point controller.
// Each request is checked first and refused at once if unusable. Remote start and ReserveNow then
// hand over an action and return the deferred from laterAnswer, which is answered by the action's
// callback or, if that takes too long, by a prepared Rejected. Remote stop answers first and stops
// afterwards. A charging profile carried by a remote start is placed with the handler before the
// action, bound to the session once the start is accepted, and dropped otherwise.
std::string textOf(const Value& value) {
    return value.isText() ? std::string(value.text()) : std::string();
}

// Lets a remote start tell a connector that was left out, which means any plug, from one that is
// given but unusable.
bool isAbsent(const Value& value) {
    return value.isNone() || (value.isText() && (value.text().empty() || value.text() == "None"));
}

// OCPP id tags: 1 to 20 characters.
bool isIdTag(const std::string& tag) { return !tag.empty() && tag.size() <= 20; }

template <class Response>
MessagePtr withStatus(std::string_view status) {
    auto response = std::make_shared<Response>();
    response->field("status") = std::string(status);
    return response;
}

}  // namespace

// Gives an answer that two sides compete for: the caller's finish function and the timeout. They
// share one Pending record, and whichever comes first sends its response.
std::pair<framework::Deferred, std::function<void(MessagePtr)>>
ReceivedOcppMessageHandlers::laterAnswer(MessagePtr onTimeout) {
    struct Pending {
        framework::Deferred d;
        bool done = false;
        framework::DelayedCall timer;
    };
    auto pending = std::make_shared<Pending>();
    std::function<void(MessagePtr)> finish = [pending](MessagePtr response) {
        // The later of the two ends here. The flag is set before the deferred is called, so a
        // finish triggered from within that call cannot answer a second time.
        if (pending->done) return;
        pending->done = true;
        pending->timer.cancel();
        pending->d.callback(std::move(response));
    };
    // The timer's closure holds finish, and through it the shared record, so the record lives on
    // after this method returns.
    pending->timer = loop().callLater(ACTION_ANSWER_TIMEOUT, [finish, onTimeout] { finish(onTimeout); });
    return {pending->d, finish};
}

// --- RemoteStartTransaction

framework::Deferred ReceivedOcppMessageHandlers::receiveRemoteStart(MessagePtr request) {
    calls.emplace_back("receiveRemoteStart");
    const auto rejected = [] {
        return answer(withStatus<RemoteStartTransactionResponse>(
            RemoteStartTransactionResponse::STATUS_REJECTED));
    };
    const std::string idTag = textOf(request->field("idTag"));
    const Value& connectorField = request->field("connectorId");
    // Stays empty when the request names no connector; the controller is then left to choose the
    // plug.
    std::optional<std::string> plug;
    std::optional<int> connectorId;
    if (!isAbsent(connectorField)) {
        connectorId = connectorIdOf(connectorField);
        // The number for the whole charge box names no plug, so plug stays empty and the start is
        // refused, just like an unknown connector.
        if (connectorId && *connectorId != OcppController::CONNECTORID_WHOLE_CHARGEBOX)
            plug = ocpp_.getPlugBy(*connectorId);
        if (!plug) {
            framework::logInfo(ocpp_.logger(), "!!! RemoteStartTransaction on an unknown connector");
            return rejected();
        }
    }
    if (!isIdTag(idTag) || ocpp_.cpc == nullptr) return rejected();

    // The charging profile: a TxProfile for the transaction this start begins.
    std::optional<ProfilingStructure> profile;
    // The profile can only be read through the concrete request type. For another type this is
    // null, and a profile that is present is then refused, not ignored.
    const auto* start = dynamic_cast<const RemoteStartTransactionRequest*>(request.get());
    if (!isAbsent(request->field("chargingProfile"))) {
        const RemoteStartTransactionRequest::ChargingProfile* carried =
            start != nullptr ? start->profile() : nullptr;
        // The checks below form one chain and the first that fails sets the reason. Placing the
        // profile with the handler comes last, so a refusal by an earlier check leaves the handler
        // as it was.
        std::optional<std::string> refused;
        if (carried == nullptr || ocpp_.smartCharging == nullptr) {
            refused = "(no charging profile record)";
        } else {
            // The profile is wrapped in a SetChargingProfile request so that the same converter
            // serves both. The plug it is really meant for comes from profileConnector, not from
            // the number set here.
            SetChargingProfileRequest carrier;
            carrier.connectorId() = static_cast<std::int64_t>(connectorId.value_or(0));
            carrier.csChargingProfiles() = *carried;
            auto [converted, message] =
                OcppController::convertOcppSmartChargingProfileToProfilingStructure(carrier);
            if (!converted || converted->purpose != ProfileHandler::PROFILE_PURPOSE_TX_PROFILE)
                refused = message.value_or("(no TxProfile)");
            // The transaction this start begins has no id yet: the central system sets none.
            else if (converted->transactionId)
                refused = "(a transactionId for a transaction not yet started)";
            // Installed now, before anything starts (its place held while the charger answers),
            // rather than refused after the answer.
            else if (const auto to = profileConnector(connectorId); !to)
                refused = "(no single plug waits for the start)";
            else if (auto why = ocpp_.smartCharging->setRemoteStartProfile(*to, *converted))
                refused = "(" + *why + ")";
            else
                profile = std::move(converted);
        }
        // A refused profile refuses the whole start; the transaction is not begun without the
        // limit that was asked for.
        if (refused) {
            framework::logInfo(ocpp_.logger(),
                               "!!! RemoteStartTransaction: charging profile refused {}", *refused);
            return rejected();
        }
    }

    auto user = std::make_shared<domain::User>(idTag);
    user->backendIdTag = idTag;
    user->bIsRemoteStart = true;
    // Without AuthorizeRemoteTxRequests the central system's id tag counts as authorized; with
    // it the charge point controller authorizes the user like any other before the start.
    if (!ocpp_.ocppConfiguration().defaultParameterBool("AuthorizeRemoteTxRequests"))
        user->status = domain::User::ACCEPTED;
    framework::logInfo(ocpp_.logger(), "*** RemoteStartTransaction on connector {}",
                       connectorId ? std::to_string(*connectorId) : std::string("(any)"));

    // From here on the answer is deferred. If the controller never calls back, the central system
    // still receives this Rejected.
    auto [d, finish] = laterAnswer(
        withStatus<RemoteStartTransactionResponse>(RemoteStartTransactionResponse::STATUS_REJECTED));
    const std::optional<std::int64_t> profileId =
        profile ? std::optional<std::int64_t>(profile->id) : std::nullopt;
    std::optional<std::string> profilePlug;
    // Looked up before the action is handed over, while the plug is still waiting: without a
    // connector, profileConnector goes by that state, and the start may change it. A set profileId
    // means that profileConnector gave a connector above, so the dereference holds.
    if (profileId) profilePlug = ocpp_.getPlugBy(*profileConnector(connectorId));
    // The charge point controller answers before it authorizes or starts; the requests that
    // follow are held back until the answer is sent.
    ocpp_.cpc->actionOnPlug(
        domain::PLUG_ACTION::REMOTE_START_ACTION, plug, user,
        domain::ActionCallback([this, finish = finish, profileId, profilePlug,
                                askedAt = loop().monotonic(), alive = std::weak_ptr<bool>(alive_)](
                                   const std::string& result) mutable {
            // The controller's acceptance is not yet the final answer: if the profile cannot be
            // bound to a session, it turns into a rejection.
            bool accepted = result == domain::ACTION_RESPONSE::ACCEPTED_RESPONSE;
            if (profileId && alive.lock() && ocpp_.smartCharging != nullptr) {
                // Past the answer's time the start was answered Rejected already.
                if (accepted && loop().monotonic() - askedAt < ACTION_ANSWER_TIMEOUT)
                    accepted = bindRemoteStartProfile(*profileId, profilePlug.value_or(""));
                else
                    ocpp_.smartCharging->dropRemoteStartProfile(*profileId);
            }
            // After the timeout this call has no effect, as finish has already sent its one
            // answer.
            finish(withStatus<RemoteStartTransactionResponse>(
                accepted ? RemoteStartTransactionResponse::STATUS_ACCEPTED
                         : RemoteStartTransactionResponse::STATUS_REJECTED));
        }));
    return d;
}

std::optional<int> ReceivedOcppMessageHandlers::profileConnector(
    std::optional<int> connectorId) const {
    // A connector that was asked for is returned unchecked; whether its plug is waiting matters
    // only for the search below.
    if (connectorId) return connectorId;
    // Without a connector the charge point controller takes the one plug that waits for an
    // identification.
    std::optional<int> waiting;
    for (const auto& [name, pv] : ocpp_.plugs) {
        if (!pv || pv->ChrgControllerState != domain::PlugValues::S_CONTRACT_AUTH) continue;
        // A second waiting plug makes the choice ambiguous. With plugs 1 and 2 both waiting the
        // result is none, and the start's profile is refused.
        if (waiting) return std::nullopt;
        waiting = pv->connectorId;
    }
    return waiting;
}

// Ties the profile placed for a remote start to the session that the start took. It needs a
// profile handler, which the caller has checked. On false the profile is gone from its held place
// and the start must be answered Rejected.
bool ReceivedOcppMessageHandlers::bindRemoteStartProfile(std::int64_t id, const std::string& plug) {
    ProfileHandler& handler = *ocpp_.smartCharging;
    // The session the start took on its plug.
    static const domain::StateGroup taken = [] {
        domain::StateGroup states = waitingStates();
        for (const auto& s : domain::Sessions::TRANSACTION_RUNNING_STATES) states.push_back(s);
        return states;
    }();
    // The search covers waiting states as well as those of a running transaction, so the session
    // is found whether or not it has moved on by the time the answer arrives.
    const domain::SessionPtr session =
        ocpp_.cpc ? ocpp_.cpc->getSessions({.plug = plug, .sessionState = taken}) : nullptr;
    const auto replaced =
        session ? handler.bindRemoteStartProfile(id, session->sessionId) : std::nullopt;
    // Reached when there is no session or when the handler could not bind the profile. The drop
    // keeps the profile from holding its place for a start that is being refused.
    if (!replaced) {
        handler.dropRemoteStartProfile(id);
        framework::logWarning(ocpp_.logger(),
                              "!!! RemoteStartTransaction refused: its charging profile {} has no "
                              "session on {}",
                              id, plug);
        return false;
    }
    // It replaced a stored profile of the same id.
    if (replaced->stored) storeProfiles();
    // The new session's profile takes effect now instead of at the next timed check.
    applyProfileLimits();
    return true;
}

// --- RemoteStopTransaction

framework::Deferred ReceivedOcppMessageHandlers::receiveRemoteStop(MessagePtr request) {
    calls.emplace_back("receiveRemoteStop");
    const Value& idField = request->field("transactionId");
    std::optional<std::int64_t> transactionId;
    if (idField.isJson() && idField.json().is_number_integer())
        transactionId = idField.json().get<std::int64_t>();
    domain::SessionPtr running;
    // Both ids are optional, and only an id that is present is searched for. Without this test, a
    // request without a usable id would match a running session that has no id either.
    if (transactionId) {
        for (const domain::SessionPtr& session : ocpp_.getRunningTransactionList())
            if (session && session->transactionId == transactionId) running = session;
    }
    // The connector is required as well, because the log line and the stop itself dereference it.
    if (!running || !running->connectorId) {
        framework::logInfo(ocpp_.logger(), "!!! RemoteStopTransaction: no running transaction {}",
                           transactionId ? std::to_string(*transactionId) : idField.toJson().dump());
        return answer(withStatus<RemoteStopTransactionResponse>(
            RemoteStopTransactionResponse::STATUS_REJECTED));
    }
    framework::logInfo(ocpp_.logger(), "*** RemoteStopTransaction {} on connector {}",
                       *transactionId, *running->connectorId);
    // The stop waits until the answer is out, so the messages it causes follow the Accepted. The
    // session is captured by value, as this method has returned by then.
    afterAnswer([this, running] {
        ocpp_.stopOnConnectorId(*running->connectorId, running, domain::Sessions::STOPREASON_REMOTE);
    });
    return answer(
        withStatus<RemoteStopTransactionResponse>(RemoteStopTransactionResponse::STATUS_ACCEPTED));
}

// --- ReserveNow

framework::Deferred ReceivedOcppMessageHandlers::receiveReserveNow(MessagePtr request) {
    calls.emplace_back("receiveReserveNow");
    const auto status = [](std::string_view s) { return answer(withStatus<ReserveNowResponse>(s)); };
    const auto connectorId = connectorIdOf(request->field("connectorId"));
    const std::string idTag = textOf(request->field("idTag"));
    const std::string expiryDate = textOf(request->field("expiryDate"));
    const Value& reservationField = request->field("reservationId");
    std::optional<int> reservationId;
    if (reservationField.isJson() && reservationField.json().is_number_integer()) {
        const auto id = reservationField.json().get<long long>();
        // Checked in 64 bits before the cast: 2147483648 leaves the id empty and the reservation
        // is rejected, instead of being made under a wrapped number.
        if (id >= INT32_MIN && id <= INT32_MAX) reservationId = static_cast<int>(id);
    }
    const std::string parentIdTag = textOf(request->field("parentIdTag"));
    // Parsed only to check that the date is readable and still ahead; the controller is given the
    // original text.
    const auto expiry = framework::stringToSeconds(expiryDate);
    // The null and empty tests come before the expiry is dereferenced. An expiry equal to the
    // present time already counts as over.
    if (!connectorId || !reservationId || !isIdTag(idTag) || !expiry || ocpp_.cpc == nullptr ||
        *expiry <= loop().wallSeconds()) {
        framework::logInfo(ocpp_.logger(), "!!! ReserveNow rejected: incomplete or expired");
        return status(ReserveNowResponse::STATUS_REJECTED);
    }

    std::optional<std::string> plug;
    if (*connectorId == OcppController::CONNECTORID_WHOLE_CHARGEBOX) {
        if (!ocpp_.ocppConfiguration().defaultParameterBool("ReserveConnectorZeroSupported"))
            return status(ReserveNowResponse::STATUS_REJECTED);
        // Held on a free plug, which it gives up for another free one whenever someone else
        // wants it; none free: the first plug's verdict (occupied, faulted, unavailable).
        // The charge point controller's present values: it renews a plug's record with every
        // values message.
        for (const auto& [name, known] : ocpp_.plugs) {
            const auto pv = ocpp_.cpc->getPlugValues(name);
            if (!pv) continue;
            // The first plug with values is the fallback, and a free one found later replaces it.
            // With the first occupied and the second free, the second is taken; with both
            // occupied, the first is kept and its verdict becomes the answer.
            if (!plug) plug = name;
            // Ready alone is not enough: a plug that still has a session is passed over.
            if (pv->ChrgControllerState == domain::PlugValues::S_READY &&
                !ocpp_.cpc->getSessions({.plug = name})) {
                plug = name;
                break;
            }
        }
    } else {
        plug = ocpp_.getPlugBy(*connectorId);
    }
    // Reached with an unknown connector, or when no plug has values to judge by.
    if (!plug) return status(ReserveNowResponse::STATUS_REJECTED);

    // A reservation with the same id is replaced by the charge point controller.
    framework::logInfo(ocpp_.logger(), "*** ReserveNow {} on {} until {}", *reservationId, *plug,
                       expiryDate);
    auto [d, finish] = laterAnswer(withStatus<ReserveNowResponse>(ReserveNowResponse::STATUS_REJECTED));
    // The last argument tells the controller that the request was for the whole charge box, since
    // the plug passed here is then only the one chosen above.
    ocpp_.cpc->createReservation(
        *plug, *reservationId, idTag,
        parentIdTag.empty() ? std::nullopt : std::optional<std::string>(parentIdTag), expiryDate,
        idTag, domain::ActionCallback([finish = finish](const std::string& result) {
            using R = domain::ACTION_RESPONSE;
            // Starts as Rejected, so a result that matches none of the cases below is answered
            // that way.
            std::string_view s = ReserveNowResponse::STATUS_REJECTED;
            if (result == R::ACCEPTED_RESPONSE) s = ReserveNowResponse::STATUS_ACCEPTED;
            else if (result == R::FAULTED_RESPONSE) s = ReserveNowResponse::STATUS_FAULTED;
            else if (result == R::OCCUPIED_RESPONSE) s = ReserveNowResponse::STATUS_OCCUPIED;
            else if (result == R::UNAVAILABLE_RESPONSE) s = ReserveNowResponse::STATUS_UNAVAILABLE;
            finish(withStatus<ReserveNowResponse>(s));
        }),
        *connectorId == OcppController::CONNECTORID_WHOLE_CHARGEBOX);
    return d;
}

// --- CancelReservation

framework::Deferred ReceivedOcppMessageHandlers::receiveCancelReservation(MessagePtr request) {
    calls.emplace_back("receiveCancelReservation");
    const Value& field = request->field("reservationId");
    // Stays false for an id that is not an integer or does not fit an int, and when there is no
    // controller. All of these are answered Rejected, like an id without a reservation.
    bool removed = false;
    if (field.isJson() && field.json().is_number_integer() && ocpp_.cpc != nullptr) {
        const auto id = field.json().get<long long>();
        if (id >= INT32_MIN && id <= INT32_MAX) removed = ocpp_.cpc->removeReservation(static_cast<int>(id));
    }
    framework::logInfo(ocpp_.logger(), "*** CancelReservation {}: {}", field.toJson().dump(),
                       removed ? "cancelled" : "no such reservation");
    return answer(withStatus<CancelReservationResponse>(
        removed ? CancelReservationResponse::STATUS_ACCEPTED : CancelReservationResponse::STATUS_REJECTED));
}

}  // namespace ocpp
