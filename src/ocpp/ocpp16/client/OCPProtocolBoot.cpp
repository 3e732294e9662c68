// OCPProtocol: the boot notification with its pacing, and the start-up sequence after a
// connection (boot hooks, the status of every connector, the firmware verdict).

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "ocpp/ocpp16/model/BootNotificationRequest.hpp"
#include "ocpp/ocpp16/model/BootNotificationResponse.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/FirmwareStatusNotificationRequest.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolConnection.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace ocpp {

namespace {

// The interval of a boot answer as whole seconds: a number cut toward zero, a text of a whole
// number; anything else (none, "") counts as 0.
long long wholeSeconds(const Value& value) {
    if (!value.isJson()) return 0;
    return OCPProtocol::transactionIdValue(value.json()).value_or(0);
}

}  // namespace

void OCPProtocol::bootOCPP() {
    linkMade();
    bootOCPP(1, false, false);
}

void OCPProtocol::bootOCPP(int attempt, bool triggered, bool calledByCallback) {
    OCPPConfiguration& configuration = ocppConfiguration();
    auto request = std::make_shared<BootNotificationRequest>();
    request->chargePointModel() = configuration.chargePointModel();
    request->chargePointSerialNumber() = configuration.chargePointSerialNumber();
    request->chargePointVendor() = configuration.chargePointVendor();
    request->chargeBoxSerialNumber() = configuration.chargeBoxSerialNumber();
    request->firmwareVersion() = environment_.zarvelVersion;
    request->imsi() = configuration.imsi();
    request->iccid() = configuration.iccid();
    request->meterSerialNumber() = configuration.meterSerialNumber();
    request->meterType() = configuration.meterType();

    framework::Deferred dCaller;
    dCaller.addBoth([this, attempt, alive = std::weak_ptr<bool>(alive_)](std::any value) -> std::any {
        if (auto a = alive.lock(); !a || !*a) return std::string(OCPPRequestHandler::ERROR);
        // callbackBootOCPP
        const auto* req = std::any_cast<OCPPRequestPtr>(&value);
        const MessagePtr respMsg = req != nullptr && *req ? (*req)->respMsg : nullptr;
        if (const auto* answer = dynamic_cast<const BootNotificationResponse*>(respMsg.get())) {
            ocpp_.setOCPPControllerState(ControllerConstants::CS_AVAILABLE);
            long long respMsgInterval = wholeSeconds(version_ == ControllerConstants::VERSION_15_JSON
                                                         ? answer->field("heartbeatInterval")
                                                         : answer->field("interval"));
            const Value& statusValue = answer->field("status");
            const std::string status = statusValue.isText() ? std::string(statusValue.text()) : std::string();
            if (status == BootNotificationResponse::STATUS_ACCEPTED) {
                bBootPending = true;
                bBootFinalizeRunning = true;
                _delayBootNotificationAfterReconnect.reset();
                updateHeartbeat(false, false, Json(respMsgInterval));
                const Value& currentTime = answer->field("currentTime");
                ocpp_.sendTimestampToSystem(currentTime.isText() ? std::string(currentTime.text()) : "",
                                            loop().wallSeconds());
                sendRequestsOnConnectionEstablished(concludeBoot(++bootEpoch_), true);
                return std::string(OCPPRequestHandler::COMPLETE);
            }
            if (status == BootNotificationResponse::STATUS_REJECTED ||
                status == BootNotificationResponse::STATUS_PENDING) {
                bBootRejected = status == BootNotificationResponse::STATUS_REJECTED;
                bBootPending = status == BootNotificationResponse::STATUS_PENDING;
                holdAfterBootNotAccepted();
                ocpp_.setOCPPControllerState(ControllerConstants::CS_REJECTED);
                if (respMsgInterval <= 0) {
                    respMsgInterval = std::max<long long>(
                        1, static_cast<long long>(ocppConfiguration().bootTimeout()));
                    framework::logInfo(log(),
                                       "[i]    no valid interval time for {} bootNotification "
                                       "received, choose {} seconds",
                                       status, respMsgInterval);
                }
                _delayBootNotificationAfterReconnect.emplace(loop().monotonic(), respMsgInterval);
                tasks().registerTask(resendBootNotificationTaskName,
                                     guarded([this, attempt] { bootOCPP(attempt + 1, false, true); }),
                                     {.delay = static_cast<double>(respMsgInterval)});
                return std::string(OCPPRequestHandler::COMPLETE);
            }
            holdAfterBootNotAccepted();
            tasks().registerTask(
                resendBootNotificationTaskName,
                guarded([this, attempt] { bootOCPP(attempt + 1, false, true); }),
                {.delay = static_cast<double>(std::max<long long>(0, respMsgInterval))});
            return std::string(OCPPRequestHandler::ERROR);
        }

        if (dynamic_cast<const Error*>(respMsg.get()) != nullptr) {
            framework::logInfo(log(),
                               "!!! NO CONNECTION TO BACKEND POSSIBLE (tries: {}), PLEASE CHECK "
                               "CONFIGURATION AND REBOOT !!!",
                               attempt);
        }
        if (!bFirstBootDone_) {
            holdAfterBootNotAccepted();
            ocpp_.setOCPPControllerState(ControllerConstants::CS_LOST);
            const double bootTimeout = ocppConfiguration().bootTimeout();
            const int bootRetries = ocppConfiguration().bootRetries();
            const double maxBootTimeout = ocppConfiguration().maxBootTimeout();
            double newTimeout = maxBootTimeout;
            if (attempt <= bootRetries) {
                newTimeout = bootTimeout;
            } else if (static_cast<double>(attempt - bootRetries) * bootTimeout < maxBootTimeout) {
                newTimeout = static_cast<double>(attempt - bootRetries) * bootTimeout;
            }
            framework::logInfo(log(), "*** NEW BOOT TIMEOUT: {} ***", newTimeout);
            tasks().registerTask(resendBootNotificationTaskName,
                                 guarded([this, attempt] { bootOCPP(attempt + 1); }),
                                 {.delay = newTimeout});
        } else {
            ocpp_.setOCPPControllerState(ControllerConstants::CS_OFFLINE);
        }
        return std::string(OCPPRequestHandler::ERROR);
    });

    if (!bFirstBootDone_) {
        auto firstBootFunction = [this, request, dCaller]() mutable {
            bBootPending = true;
            // One boot per boot: a BootNotification still waiting in the queue (forced by a
            // request queued before the connection) gives way to this one.
            const UpdateFunc oneBoot = [](const Node&) { return Json(true); };
            requestHandler_.newRequest(
                request, dCaller,
                {.priority = BOOT_PRIORITY + 1, .dispatcher = dispatcher(), .f = oneBoot});
        };
        if (_delayBootNotificationAfterReconnect && !calledByCallback) {
            const auto [rejectedDateTime, interval] = *_delayBootNotificationAfterReconnect;
            const auto timePassed =
                static_cast<long long>(std::floor(loop().monotonic() - rejectedDateTime));
            const long long remainingTimeOut = std::max<long long>(1, interval - timePassed);
            framework::logInfo(log(),
                               "    Honoring delay after reconnect. Waiting for {}s till sending "
                               "the next BootNotification. (interval={}s, time passed={}s)",
                               remainingTimeOut, interval, timePassed);
            loop().callLater(static_cast<double>(remainingTimeOut),
                             guarded(std::move(firstBootFunction)));
        } else {
            firstBootFunction();
        }
    } else if (triggered) {
        requestHandler_.newRequest(request, dCaller, {.dispatcher = dispatcher()});
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up sequence

void OCPProtocol::sendRequestsOnConnectionEstablished(bool onBoot) {
    // A reconnect's statuses that were not all answered go again after the reconnect wait, until
    // they are; on their own link only (statuses that failed as their link went, or a wait the
    // lost link cancelled, leave it to the next connection, which sends its own).
    std::function<void(bool)> retry;
    if (!onBoot && bFirstBootDone_) {
        retry = [this, alive = std::weak_ptr<bool>(alive_), epoch = linkEpoch_](bool answered) {
            if (auto a = alive.lock(); !a || !*a || answered || epoch != linkEpoch_) return;
            const double reConnectTimeout = ocppConfiguration().reConnectTimeout();
            tasks().registerAnonymousTask(std::string(RETRY_STARTUP_SEQUENCE_TASK_NAME),
                                          guarded([this] { sendRequestsOnConnectionEstablished(false); }),
                                          reConnectTimeout);
            framework::logInfo(log(), "!!! STATUS AFTER RECONNECT NOT ANSWERED, RETRY IN {} s !!!",
                               reConnectTimeout);
        };
    }
    sendRequestsOnConnectionEstablished(std::move(retry), onBoot);
}

std::function<void(bool)> OCPProtocol::concludeBoot(std::uint32_t epoch) {
    return [this, alive = std::weak_ptr<bool>(alive_), epoch, link = linkEpoch_,
            refusals = statusRefusals_](bool done) {
        if (auto a = alive.lock(); !a || !*a || epoch != bootEpoch_) return;
        const bool refusedOnTheLink = !done && !bFirstBootDone_ && statusRefusals_ != refusals &&
                                      link == linkEpoch_ && connection_.centralSystemAvailable();
        if (!refusedOnTheLink) {
            setFirstBootDone(done);
            return;
        }
        setFirstBootDone(true);
        // The requests kept across the restart go too (as they do once the statuses are taken).
        refreshOCPPRequestFromFile();
        const double reConnectTimeout = ocppConfiguration().reConnectTimeout();
        tasks().registerAnonymousTask(std::string(RETRY_STARTUP_SEQUENCE_TASK_NAME),
                                      guarded([this] { sendRequestsOnConnectionEstablished(false); }),
                                      reConnectTimeout);
        framework::logInfo(log(), "!!! BOOT STATUSES REFUSED BY THE CENTRAL SYSTEM, RETRY IN {} s !!!",
                           reConnectTimeout);
    };
}

void OCPProtocol::holdAfterBootNotAccepted() {
    if (bFirstBootDone_) return;
    // The last boot answer is the central system's word: what an earlier accepted boot started
    // (its start-up sequence, a retry of it) neither goes on nor concludes the boot.
    bBootFinalizeRunning = false;
    ++bootEpoch_;
    tasks().requestCancel(RETRY_STARTUP_SEQUENCE_TASK_NAME);
}

void OCPProtocol::sendRequestsOnConnectionEstablished(std::function<void(bool)> callback,
                                                      bool onBoot) {
    const std::string info(onBoot ? INFO_SYSTEM_REBOOT : INFO_CONNECTION_ESTABLISHED);
    std::size_t hookCounter = 0;
    if (onBoot) {
        for (std::size_t i = 0; i < bootHooks.size(); ++i) {
            hookCounter = i;
            tasks().registerAnonymousTask(std::string(SEND_BOOT_HOOK_TASK_NAME),
                                          guarded(bootHooks[i]),
                                          FOLLOW_UP_DELAY_STEP * static_cast<double>(i + 1));
        }
    }
    if ((!bFirstBootDone_ && onBoot) || bFirstBootDone_) {
        tasks().registerAnonymousTask(
            std::string(SEND_STATUS_FOR_CONNECTOR_TASK_NAME),
            guarded([this, onBoot, info, callback] {
                ocpp_.sendStatusForConnector(std::nullopt, onBoot, info, callback, true);
                startUpQueued();
            }),
            FOLLOW_UP_DELAY_STEP * static_cast<double>(hookCounter + 2));
    }
    if (!bFirstBootDone_ || onBoot) {
        const std::string path = FirmwareUpdateHandler::firmwareInfosPath();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        const framework::ResetStatisticsMsg message{.onlyShutdownParams = true};
        checkFirmwareUpdate =
            framework::Task::create(loop(), checkFirmware(path), std::string(FIRMWARE_CHECK_JOB_NAME));
        checkFirmwareUpdate->addDoneCallback(framework::handleTaskResultShouldStop);
        ocpp_.router().send(message);
    }
}

void OCPProtocol::setFirstBootDone(bool done) {
    if (bFirstBootDone_) return;
    if (done) {
        bFirstBootDone_ = true;
        bBootFinalizeRunning = false;
        bBootPending = false;
        bBootRejected = false;
        ocpp_.sendPendingRouterMessages();
        requestHandler_.reDispatchOffloadedRequests();
        requestHandler_.handleArchivedRequests();
        return;
    }
    const double reConnectTimeout = ocppConfiguration().reConnectTimeout();
    tasks().registerAnonymousTask(
        std::string(RETRY_STARTUP_SEQUENCE_TASK_NAME), guarded([this, epoch = bootEpoch_] {
            if (epoch == bootEpoch_) sendRequestsOnConnectionEstablished(concludeBoot(epoch), true);
        }),
        reConnectTimeout);
    framework::logInfo(log(), "!!! BOOT NOT CLEANLY CONCLUDED, RETRY IN {} s !!!", reConnectTimeout);
}

boost::asio::awaitable<void> OCPProtocol::checkFirmware(std::string path) {
    if (firmwareHandOverTakenUp_) co_return;
    if (FirmwareUpdateHandler::takeUpPendingHandOver(environment_.zarvelVersion)) {
        // The restart came before the one that installs the image: that one is asked for now.
        firmwareHandOverTakenUp_ = true;
        framework::logInfo(log(),
                           "*** Firmware hand-over pending since before the restart: installing");
        ocpp_.sendFirmwareStatus(std::string(FirmwareStatusNotificationRequest::STATUS_INSTALLING));
        ocpp_.restartForFirmwareInstall();
        co_return;
    }
    const bool success =
        co_await FirmwareUpdateHandler::wasSuccessfulOcppFirmwareUpdate(environment_.zarvelVersion);
    const std::string status(success ? FirmwareStatusNotificationRequest::STATUS_INSTALLED
                                     : FirmwareStatusNotificationRequest::STATUS_INSTALLATION_FAILED);
    ocpp_.sendFirmwareStatus(status);
    std::filesystem::remove(path);
    FirmwareUpdateHandler::removeHandedOverImage();
}

}  // namespace ocpp
