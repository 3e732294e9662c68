// OcppController: the data-transfer senders, the charge point controller's payment data
// transfers on the message model's payment records, and the firmware and diagnostics statuses.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "ocpp/ocpp16/model/DiagnosticsStatusNotificationRequest.hpp"
#include "ocpp/ocpp16/controller/DtmConfigLoader.hpp"
#include "ocpp/ocpp16/model/LocalEMVPreAuthorizationRequest.hpp"
#include "ocpp/ocpp16/model/LocalEMVSettlementRequest.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"
#include "ocpp/ocpp16/model/TotalCostsRequest.hpp"

#include "domain/Session.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace ocpp {

namespace {

OCPProtocol& protocolOf(const std::unique_ptr<OCPProtocol>& protocol) {
    if (!protocol) throw std::logic_error("OcppController: no protocol client before ambrelReady");
    return *protocol;
}

using domain::PaymentDataTransferRequest;

}  // namespace

std::string OcppController::sendDataTransferRequest(const MessagePtr& request,
                                                    const domain::SessionPtr& session,
                                                    bool noDispatch, bool persistent) {
    Value& vendorId = request->field("vendorId");
    // None only: an empty text counts as set.
    if (vendorId.isNone()) vendorId = Json(ocppConfiguration_->vendorId());
    return protocolOf(ocpProtocol).sendDataTransferOCPP(request, session, noDispatch, persistent);
}

void OcppController::sendCloudEMVTotalCosts(const MessagePtr& request,
                                            const domain::SessionPtr& session, bool noDispatch,
                                            bool persistent) {
    if (!_sendCloudEMVTotalCostsEnabled) {
        log_->warning(
            "Tried to send cloudEMVTotalCosts but config is disabled. Please activate the config "
            "key: OCPP/DTMs/SendCloudEMVTotalCosts");
        return;
    }
    sendDataTransferRequest(request, session, noDispatch, persistent);
}

void OcppController::sendCloudEMVTermInteraction(const MessagePtr& request,
                                                 const domain::SessionPtr& session,
                                                 bool noDispatch, bool persistent) {
    if (!_sendCloudEMVTermInteractionEnabled) {
        log_->warning(
            "Tried to send cloudEMVTermInteraction but config is disabled. Please activate the "
            "config key: OCPP/DTMs/SendCloudEMVTermInteraction");
        return;
    }
    sendDataTransferRequest(request, session, noDispatch, persistent);
}

MessagePtr OcppController::buildPaymentDataTransfer(const PaymentDataTransferRequest& request,
                                                    const domain::SessionPtr& session) {
    std::shared_ptr<DataTransferRequest> record;
    Json data = Json::object();
    if (request.type == PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST) {
        record = std::make_shared<LocalEMVPreAuthorizationRequest>();
    } else if (request.type == PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST) {
        record = std::make_shared<LocalEMVSettlementRequest>();
        // The configured defaults first; the terminal's own fields win.
        const Json defaults = DataTransferDefaults::getDefaultDtmSettings(request.type);
        if (defaults.is_object()) data = defaults;
    } else if (request.type == PaymentDataTransferRequest::CLOUD_EMV_TOTAL_COSTS) {
        record = std::make_shared<TotalCostsRequest>();
    } else {
        throw std::invalid_argument("unknown payment data transfer '" + request.type + "'");
    }
    record->vendorId() = request.vendorId ? Json(*request.vendorId) : Json();
    record->messageId() = request.type;
    data["ConnectorId"] = request.ConnectorId;
    // The central system matches a pre-authorization to its session by this id.
    data["sessionId"] = request.sessionId.empty() && session ? session->sessionId : request.sessionId;
    if (!request.isPreAuthorization()) data["TotalPrice"] = request.TotalPrice;
    if (!request.Components.is_null()) data["Components"] = request.Components;
    if (request.data.is_object())
        for (const auto& [key, value] : request.data.items()) data[key] = value;
    Json transactionId;
    if (session && session->transactionId)
        transactionId = *session->transactionId;
    else if (request.transactionId)
        transactionId = *request.transactionId;
    record->field("transactionId") = transactionId;
    record->field("paymentData") = std::move(data);
    return record;
}

std::optional<std::string> OcppController::sendDataTransferRequest(
    const PaymentDataTransferRequest& request, const domain::SessionPtr& session,
    bool noDispatch) {
    return sendDataTransferRequest(buildPaymentDataTransfer(request, session), session,
                                   noDispatch, true);
}

void OcppController::sendCloudEMVTotalCosts(const PaymentDataTransferRequest& request,
                                            const domain::SessionPtr& session, bool noDispatch,
                                            bool persistent) {
    sendCloudEMVTotalCosts(buildPaymentDataTransfer(request, session), session, noDispatch,
                           persistent);
}

namespace {

bool ofType(const OCPPRequestPtr& request, const std::string& targetType) {
    return request->reqMsg &&
           (targetType.empty() || request->reqMsg->className() == targetType);
}

}  // namespace

bool OcppController::removeRequest(const std::string& uuid, const std::string& targetType) {
    bool removed = false;
    for (const auto& request :
         requestHandler->getRequests({.uuidReq = uuid, .status = OCPPRequest::OPEN}))
        if (ofType(request, targetType)) removed = requestHandler->removeRequest(request) || removed;
    return removed;
}

bool OcppController::dispatchHeldRequest(const std::string& uuid, const std::string& targetType) {
    bool dispatched = false;
    for (const auto& request :
         requestHandler->getRequests({.uuidReq = uuid, .status = OCPPRequest::OPEN}))
        if (ofType(request, targetType))
            dispatched = protocolOf(ocpProtocol).dispatchHeldRequest(request) || dispatched;
    return dispatched;
}

std::optional<PaymentDataTransferRequest> OcppController::pendingRequestExists(
    const std::string& uuid, const std::string& targetType) {
    for (const auto& request :
         requestHandler->getRequests({.uuidReq = uuid, .status = OCPPRequest::OPEN})) {
        if (!ofType(request, targetType)) continue;
        const Node& message = *request->reqMsg;
        PaymentDataTransferRequest found;
        found.type = std::string(message.className());
        if (const Value* v = message.find("vendorId"); v && v->isText()) found.vendorId = v->text();
        if (const Value* v = message.find("transactionId"); v && v->isJson() && !v->isNone())
            found.transactionId =
                v->isText() ? v->text() : v->json().dump();
        found.sessionId = request->sessionId.value_or("");
        if (const Value* v = message.find("paymentData"); v && v->isJson() && v->json().is_object()) {
            Json data = v->json();
            found.ConnectorId = data.value("ConnectorId", 0);
            found.TotalPrice = data.value("TotalPrice", 0.0);
            found.Components = data.value("Components", Json());
            if (found.sessionId.empty()) found.sessionId = data.value("sessionId", "");
            data.erase("ConnectorId");
            data.erase("sessionId");
            data.erase("TotalPrice");
            data.erase("Components");
            found.data = std::move(data);
        }
        return found;
    }
    return std::nullopt;
}

void OcppController::sendMIDInitMessage(const std::string& data) {
    if (ocppConfiguration_->defaultParameterBool("OmitDataTransfer")) return;
    OCPProtocol& protocol = protocolOf(ocpProtocol);
    OCPProtocol* p = &protocol;
    protocol.bootHooks.push_back([p, data] {
        p->_sendMidDataTransferOCPP(Json("generalConfiguration"), Json("setMeterConfiguration"),
                                    Json(data), 2);
    });
    if (_ocppControllerState == CS_AVAILABLE || _ocppControllerState == CS_RUNNING)
        protocol.bootHooks.back()();
}

void OcppController::sendFirmwareStatus(const std::string& status) {
    firmwareUpdateStatus = status;
    framework::logInfo(*log_, "*** send Firmware Status {} ***", status);
    framework::Deferred d;
    const std::weak_ptr<bool> alive = alive_;
    d.addBoth([this, alive](std::any outcome) -> std::any {
        const bool* acknowledged = std::any_cast<bool>(&outcome);
        if (alive.lock() && (acknowledged == nullptr || !*acknowledged))
            log_->info("!!! Firmware Status not acknowledged by backend !!!");
        return {};
    });
    protocolOf(ocpProtocol).sendFirmwareStatusOCPP(status, d);
}

void OcppController::restartForFirmwareInstall() {
    if (cpc) cpc->scheduleShutdown(framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE);
}

void OcppController::sendDiagnosticsStatus(const std::string& status) {
    auto request = std::make_shared<DiagnosticsStatusNotificationRequest>();
    request->status() = status.empty() ? std::string("Uploading") : status;
    framework::Deferred d;
    // Not followed: no retry, no persistence.
    d.addErrback([](const framework::Failure&) {});
    if (!connection_) throw std::logic_error("OcppController: no connection before ambrelReady");
    connection_->sendMsg(request, d);
}

}  // namespace ocpp
