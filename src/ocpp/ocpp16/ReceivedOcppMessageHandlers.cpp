/*
 * Answers the central system's requests with a call error saying that the action is not
 * implemented. One macro stamps out the handlers, and they all pass through notImplemented, which
 * records the operation, logs it and returns a deferred result that has already fired. The
 * request's fields are not read; it serves only to give its class name for the log. The count of
 * ongoing requests is not touched here, so callers have to pair requestStarted with
 * requestAnswered themselves.
 */
#include "ocpp/ocpp16/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/Error.hpp"
#include "ocpp/ocpp16/OcppController.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace ocpp {

// Keeps a reference to the controller and nothing else, so the controller must outlive this
// object.
ReceivedOcppMessageHandlers::ReceivedOcppMessageHandlers(OcppController& ocpp,
                                                         framework::Environment&,
                                                         const domain::PlugMap&,
                                                         framework::ConfigBase&)
    : ocpp_(ocpp) {}

framework::Deferred ReceivedOcppMessageHandlers::notImplemented(const char* operation,
                                                                const MessagePtr& request) {
    // The entry is the handler's name rather than the request's class, so a null request is
    // recorded like any other.
    calls.emplace_back(operation);
    // A null request has no class name to ask for, so the operation's name is logged in its place.
    framework::logInfo(ocpp_.logger(), "!!! {} NOT IMPLEMENTED ON THIS CHARGER",
                       request ? std::string(request->className()) : std::string(operation));
    auto error = std::make_shared<Error>();
    error->field("ErrorCode") = std::string(Error::ERRORCODE_NOT_IMPLEMENTED);
    error->field("ErrorDescription") = "Requested Action is not implemented by receiver";
    framework::Deferred d;
    // The error travels as an ordinary message through callback, not as an exception, so the
    // receiver tells it from a normal answer by its class.
    d.callback(MessagePtr(std::move(error)));
    return d;
}

// #name turns the handler's name into text: receiveReset is recorded in calls as "receiveReset".
#define OCPP_NOT_IMPLEMENTED(name)                                                   \
    framework::Deferred ReceivedOcppMessageHandlers::name(MessagePtr request) {      \
        return notImplemented(#name, request);                                        \
    }

// Each name needs a matching declaration in the class. Giving a handler a real body means taking
// its line out of this list, or it is defined twice.
OCPP_NOT_IMPLEMENTED(receiveCancelReservation)
OCPP_NOT_IMPLEMENTED(receiveChangeAvailability)
OCPP_NOT_IMPLEMENTED(receiveChangeConfiguration)
OCPP_NOT_IMPLEMENTED(receiveClearCache)
OCPP_NOT_IMPLEMENTED(receiveClearChargingProfile)
OCPP_NOT_IMPLEMENTED(receiveDataTransfer)
OCPP_NOT_IMPLEMENTED(receiveGetConfiguration)
OCPP_NOT_IMPLEMENTED(receiveGetCompositeSchedule)
OCPP_NOT_IMPLEMENTED(receiveGetDiagnostics)
OCPP_NOT_IMPLEMENTED(receiveGetLocalListVersion)
OCPP_NOT_IMPLEMENTED(receiveRemoteStart)
OCPP_NOT_IMPLEMENTED(receiveRemoteStop)
OCPP_NOT_IMPLEMENTED(receiveReset)
OCPP_NOT_IMPLEMENTED(receiveReserveNow)
OCPP_NOT_IMPLEMENTED(receiveSendLocalList)
OCPP_NOT_IMPLEMENTED(receiveSetChargingProfile)
OCPP_NOT_IMPLEMENTED(receiveTriggerMessage)
OCPP_NOT_IMPLEMENTED(receiveUnlockConnector)
OCPP_NOT_IMPLEMENTED(receiveUpdateFirmware)
OCPP_NOT_IMPLEMENTED(receiveDeleteCertificate)
OCPP_NOT_IMPLEMENTED(receiveGetInstalledCertificateId)
OCPP_NOT_IMPLEMENTED(receiveInstallCertificate)
OCPP_NOT_IMPLEMENTED(minimalCommandSetMode)

#undef OCPP_NOT_IMPLEMENTED

}  // namespace ocpp
