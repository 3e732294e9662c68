// OCPProtocol: DataTransfer requests and the FirmwareStatusNotification.

#include "framework/logging/Logger.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/DataTransferResponse.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/FirmwareStatusNotificationRequest.hpp"
#include "ocpp/ocpp16/model/FirmwareStatusNotificationResponse.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"

namespace ocpp {

namespace {

MessagePtr answerOf(const std::any& value) {
    const auto* req = std::any_cast<OCPPRequestPtr>(&value);
    return req != nullptr && *req ? (*req)->respMsg : nullptr;
}

}  // namespace

framework::Deferred OCPProtocol::dataTransferOutcome(bool retryOnSilence) {
    framework::Deferred own;
    own.addBoth([this, alive = std::weak_ptr<bool>(alive_),
                 retryOnSilence](std::any value) -> std::any {
        // callbackSendDataTransferOCPP
        const MessagePtr respMsg = answerOf(value);
        if (respMsg && isInstance<DataTransferResponse>(*respMsg))
            return std::string(OCPPRequestHandler::COMPLETE);
        const auto* reqPtr = std::any_cast<OCPPRequestPtr>(&value);
        const OCPPRequestPtr req = reqPtr != nullptr ? *reqPtr : nullptr;
        // A persistent transfer carries data that must arrive (a vehicle id, and the billing
        // messages, settlement and total costs): a silence is retried like a transaction
        // message's; a billing message follows the transaction message rules on a call error too.
        const bool retried = retryOnSilence && req && !alive.expired();
        if (respMsg && isInstance<Error>(*respMsg) && !(retried && req->bTransactionRelated))
            return std::string(OCPPRequestHandler::COMPLETE);
        if (!retried) return std::string(OCPPRequestHandler::ERROR);
        const std::string uuid = req->uuidRequest;
        auto rearm = [this, uuid] {
            requestHandler_.updateOCPPRequest(uuid, dataTransferOutcome(true), dispatcher(), true);
        };
        if (respMsg && isInstance<Error>(*respMsg))
            return std::string(_manageRetryOnOCPPErrorMessage(req, std::move(rearm))
                                   ? OCPPRequestHandler::RETRY
                                   : OCPPRequestHandler::COMPLETE);
        if (respMsg) return std::string(OCPPRequestHandler::ERROR);
        return _unansweredTransactionMessage(req, std::move(rearm));
    });
    return own;
}

std::string OCPProtocol::sendDataTransferOCPP(const MessagePtr& message, const SessionPtr& session,
                                              bool noDispatch, bool persistent) {
    auto [request, queued] = requestHandler_.newRequest(
        message, dataTransferOutcome(persistent),
        {.transaction = session,
         .persistent = persistent,
         .dispatcher = noDispatch ? Dispatcher{} : dispatcher()});
    return request->uuidRequest;
}

bool OCPProtocol::dispatchHeldRequest(const OCPPRequestPtr& request) {
    if (!request || request->status != OCPPRequest::OPEN || request->dispatch) return false;
    request->dispatch = dispatcher();
    return true;
}

bool OCPProtocol::_sendMidDataTransferOCPP(const Json& vendorId, const Json& messageId,
                                           const Json& data, int priority) {
    if (!vendorId.is_string() || !messageId.is_string()) return false;
    auto message = std::make_shared<DataTransferRequest>();
    message->vendorId() = vendorId;
    message->messageId() = messageId;
    message->data() = data;
    requestHandler_.newRequest(message, dataTransferOutcome(false),
                               {.priority = priority, .dispatcher = dispatcher()});
    return true;
}

void OCPProtocol::sendFirmwareStatusOCPP(const std::string& status,
                                         std::optional<framework::Deferred> d) {
    framework::Deferred own;
    own.addBoth([d](std::any value) mutable -> std::any {
        // callbackSendFirmwareStatusOCPP
        const MessagePtr respMsg = answerOf(value);
        if (respMsg && isInstance<FirmwareStatusNotificationResponse>(*respMsg)) {
            fire(d, true);
            return std::string(OCPPRequestHandler::COMPLETE);
        }
        fire(d, false);
        return std::string(respMsg && isInstance<Error>(*respMsg) ? OCPPRequestHandler::COMPLETE
                                                                 : OCPPRequestHandler::ERROR);
    });
    auto message = std::make_shared<FirmwareStatusNotificationRequest>();
    if (!status.empty()) message->status() = status;
    requestHandler_.newRequest(message, std::move(own),
                               {.dispatcher = dispatcher(), .f = [](const Node& m) {
                                    const Value* s = m.find("status");
                                    return s && s->isJson() ? s->json() : Json();
                                }});
}

}  // namespace ocpp
