// OCPProtocol: the heartbeat, one delayed call that sends one Heartbeat and is armed again.

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/HeartbeatRequest.hpp"
#include "ocpp/ocpp16/model/HeartbeatResponse.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"

namespace ocpp {

void OCPProtocol::updateHeartbeat(bool restartNeeded, bool trigger, std::optional<Json> interval) {
    if (trigger) {
        log().info("*** TRIGGER HEARTBEAT NOW ***");
        sendHeartbeatOCPP();
        return;
    }
    const bool given = interval && !interval->is_null() &&
                       !(interval->is_number() && interval->get<double>() == 0.0);
    long long seconds = 0;
    if (given) {
        if (!interval->is_number_integer() || interval->get<long long>() <= 0) {
            log().warning("Discard invalid heartbeat interval value '" +
                          framework::valueText(*interval) + "'");
            return;
        }
        seconds = interval->get<long long>();
        const Json configured = ocppConfiguration().defaultParameter("HeartBeatInterval");
        if (configured != Json(seconds)) {
            framework::logInfo(log(), "Updating heartbeat interval configuration to: {}", seconds);
            ocppConfiguration().setOCPPConfigEntry("HeartBeatInterval", Json(seconds));
            if (ocpp_.synchronizeTime()) {
                log().info("Sending heartbeat interval: %d", seconds);
                _heartbeatTask = framework::Task::create(
                    loop(), ocpp_.sendHeartbeatIntervalToServer(static_cast<int>(seconds)),
                    std::string(HEARTBEAT_INTERVAL_JOB_NAME));
                _heartbeatTask->addDoneCallback(framework::handleTaskResultShouldStop);
            }
        }
    } else {
        const Json configured = ocppConfiguration().defaultParameter("HeartBeatInterval");
        if (!configured.is_number_integer()) return;
        seconds = configured.get<long long>();
    }
    // A configured interval of 0 or less switches the heartbeat off.
    if (seconds <= 0) return;

    if (_heartbeatIsActive()) {
        if (!(restartNeeded && !ocpp_.synchronizeTime())) return;
        _heartbeatHandler->cancel();
    }
    log().debug("Start heartbeat with delay: %s s.", seconds);
    _heartbeatHandler = loop().callLater(static_cast<double>(seconds),
                                         guarded([this] { sendHeartbeatOCPP(); }));
}

bool OCPProtocol::_heartbeatIsActive() const {
    if (!_heartbeatHandler || !_heartbeatHandler->active()) return false;
    return _heartbeatHandler->getTime() - environment_.reactor->monotonic() > 0;
}

void OCPProtocol::sendHeartbeatOCPP() {
    auto request = std::make_shared<HeartbeatRequest>();
    framework::Deferred d;
    d.addCallback([this, alive = std::weak_ptr<bool>(alive_)](std::any value) -> std::any {
        // callbackSendHeartbeatOCPP
        const auto* req = std::any_cast<OCPPRequestPtr>(&value);
        if (auto a = alive.lock(); a && *a && req != nullptr && *req) {
            if (const auto* answer =
                    dynamic_cast<const HeartbeatResponse*>((*req)->respMsg.get());
                answer != nullptr && ocpp_.synchronizeTime()) {
                const Value& time = answer->field("currentTime");
                ocpp_.sendTimestampToSystem(time.isText() ? std::string(time.text()) : "",
                                            loop().wallSeconds());
            }
        }
        return std::string(OCPPRequestHandler::COMPLETE);
    });
    requestHandler_.newRequest(
        request, std::move(d),
        {.dispatcher = dispatcher(),
         .f = [](const Node& message) { return Json(std::string(message.className())); }});
}

}  // namespace ocpp
