// OcppController: hardware events of the whole charger, the modem's identity, the debug
// disruption of the link, the root certificates and the shutdown routine.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <iostream>

namespace ocpp {

using SN = StatusNotificationRequest;

void OcppController::sendHardwareSoftwareComponentProblem(const std::string& infoMessage,
                                                          const std::string& statusCode) {
    sendHardwareSoftwareComponentProblem(
        infoMessage, statusCode.empty() ? std::nullopt : std::optional<std::string>(statusCode));
}

void OcppController::sendHardwareSoftwareComponentProblem(
    const std::string& infoMessage, const std::optional<std::string>& statusCode) {
    statusNotification({.status = statusCode,
                        .connectorId = 0,
                        .errorCode = std::string(SN::ERROR_INTERNAL_ERROR),
                        .info = infoMessage});
}

void OcppController::handleDoorSwitchMessage(const DoorSwitchMsg& message) {
    if (holdUntilReady("handleDoorSwitchMessage",
                       [this, message] { handleDoorSwitchMessage(message); }))
        return;
    if (message.doorPosition == domain::DoorState::DOOR_OPEN)
        log_->info("!!! CHARGER DOOR OPENED !!!");
    else if (message.doorPosition == domain::DoorState::DOOR_CLOSED)
        log_->info("!!! CHARGER DOOR CLOSED !!!");
    else
        log_->info("!!! CHARGER DOOR STATUS UNKNOWN !!!");
    statusNotification({.connectorId = 0, .info = message.doorPosition});
}

void OcppController::handlePowerModuleErrorMessage(const PowerModuleErrorMsg& message) {
    if (holdUntilReady("handlePowerModuleErrorMessage",
                       [this, message] { handlePowerModuleErrorMessage(message); }))
        return;
    statusNotification({.connectorId = CONNECTORID_WHOLE_CHARGEBOX,
                        .errorCode = std::string(SN::ERROR_INTERNAL_ERROR),
                        .info = message.errorInfo});
}

void OcppController::handleBackendNotificationMessage(const Json& message) {
    if (holdUntilReady("handleBackendNotificationMessage",
                       [this, message] { handleBackendNotificationMessage(message); }))
        return;
    const Json text = message.is_object() ? message.value("msg", Json("")) : Json("");
    statusNotification({.connectorId = CONNECTORID_WHOLE_CHARGEBOX,
                        .errorCode = std::string(SN::ERROR_POWER_SWITCH_FAILURE),
                        .info = text.is_string() ? text.get<std::string>() : text.dump()});
}

void OcppController::_handleModemCachedDataMessage(const ModemCachedDataMsg& message) {
    ocppConfiguration_->setImsi(message.imsi);
    ocppConfiguration_->setIccid(message.iccid);
}

void OcppController::setDisruptedForDebug(bool disrupt) {
    framework::logInfo(*log_, "*** OCPP CONNECTION DISRUPTED VIA SCARNEL = {} ***",
                       disrupt ? "True" : "False");
    try {
        if (!ocppCSConnection) throw std::logic_error("no connection to the central system yet");
        ocppCSConnection->disruptConnection(disrupt);
    } catch (const std::exception& e) {
        // The web interface gets a normal return in any case.
        std::cout << "setDisruptedForDebug: " << e.what() << std::endl;
    }
}

void OcppController::updateRootCertificates(const std::vector<ChargeCertificateData>& certs) {
    _centralSystemRootCerts.clear();
    _manufacturerRootsCerts.clear();
    for (const auto& record : certs) {
        if (record.kind == OCPPCertificateKind::CENTRAL_SYSTEM_ROOT ||
            record.kind == OCPPCertificateKind::SYSTEM_ROOT)
            _centralSystemRootCerts.insert(_centralSystemRootCerts.end(), record.x509certs.begin(),
                                           record.x509certs.end());
        else if (record.kind == OCPPCertificateKind::MANUFACTURER_ROOT)
            _manufacturerRootsCerts.insert(_manufacturerRootsCerts.end(), record.x509certs.begin(),
                                           record.x509certs.end());
    }
}

namespace {
// Longer than the loop needs to run what is posted already: the file writer's router records.
constexpr double STORED_REQUESTS_WRITE_WAIT = 0.1;
// The shutdown's close of the link: "going away", and the longest wait for its end (the link
// drops the connection after its own close handshake time-out before).
constexpr int LINK_CLOSE_CODE = 1001;
constexpr double LINK_CLOSE_WAIT = 3.0;
// The longest the shutdown waits for cancelled file transfers to call back (their threads see
// the cancellation within about a second).
constexpr double TRANSFER_STOP_WAIT = 3.0;
}  // namespace

boost::asio::awaitable<void> OcppController::_executeShutdown(
    const framework::ShutdownExecutionNotificationMsg*) {
    _bShutdownActive = true;
    // A transfer in flight ends now (a stalled peer would hold the stop for minutes); its
    // callback still reports the failure and removes its archive.
    if (fileTransferClient && fileTransferClient->running() > 0) {
        auto transfers = fileTransferClient->stop(loop(), TRANSFER_STOP_WAIT);
        if (!co_await std::move(transfers))
            framework::logWarning(*log_,
                                  "!!! OCPP SHUTDOWN: FILE TRANSFERS DID NOT END WITHIN {} s",
                                  TRANSFER_STOP_WAIT);
    }
    const std::string status(ocppVersion_ == VERSION_15_JSON ? SN::STATUS_OCCUPIED
                                                             : SN::STATUS_UNAVAILABLE);
    if (ocpProtocol)
        statusNotification({.status = status, .connectorId = 0});
    else
        log_->info("*** OCPP SHUTDOWN BEFORE START-UP: NO STATUS SENT");
    // Queued transaction requests are waited for only while the central system can take them
    // and they can go in this run: offline, or held for a transaction id no start will bring
    // any more (a stop restored without one), they stay in the open-request file. A stop held
    // for the id of a start still queued gets its dispatcher with that start's answer. The
    // whole wait is bounded.
    const double start = loop().monotonic();
    auto transactionRequests = [this](bool onlyThoseThatCanGo) {
        std::size_t n = 0;
        for (const auto& request : requestHandler->getRequests())
            n += request->reqMsg &&
                 isOwnClassIn(TRANSACTION_START_STOP_REQUESTS, *request->reqMsg) &&
                 (request->dispatch || !onlyThoseThatCanGo);
        return n;
    };
    auto queueOpen = [&] { return isCentralSystemAvailable() && transactionRequests(true) > 0; };
    // A plug's transaction is finished when the charge point controller holds no session of
    // the plug in a running transaction state.
    auto plugOpen = [this]() -> std::optional<std::string> {
        if (cpc == nullptr) return std::nullopt;
        for (const auto& [name, pv] : plugs)
            if (cpc->getSessions(
                    {.plug = name, .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES}))
                return name;
        return std::nullopt;
    };
    while (queueOpen() || plugOpen()) {
        if (loop().monotonic() - start >= SHUTDOWN_MAX_WAIT) {
            const std::size_t open = transactionRequests(false);
            const auto plug = plugOpen();
            framework::logWarning(
                *log_,
                "!!! OCPP SHUTDOWN WAITED {} s: {} TRANSACTION REQUESTS LEFT IN THE QUEUE, "
                "TRANSACTION ON {} NOT FINISHED",
                SHUTDOWN_MAX_WAIT, open, plug ? *plug : std::string("no plug"));
            break;
        }
        co_await loop().sleep(SHUTDOWN_CHECK_INTERVAL);
    }
    // What the queue keeps for the next start (a completion the next pass would have written)
    // goes to the process's file writer now, and the writer gets its turn of the loop before the
    // process stops: a StopTransaction answered just now must not be sent again after a restart.
    if (requestHandler) {
        requestHandler->writeStoredRequests();
        co_await loop().sleep(STORED_REQUESTS_WRITE_WAIT);
    }
    // After the last transaction request the link ends with a closing handshake: the central
    // system sees the charger going away, not a broken connection.
    if (ocppCSConnection && ocppCSConnection->factory) {
        auto ended = std::make_shared<framework::AsyncEvent>(loop());
        ocppCSConnection->factory->closeAndStopTrying(LINK_CLOSE_CODE, "Charger shutting down",
                                                      [ended] { ended->set(); });
        co_await ended->wait(LINK_CLOSE_WAIT);
    }
}

}  // namespace ocpp
