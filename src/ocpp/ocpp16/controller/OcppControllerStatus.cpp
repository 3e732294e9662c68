// OcppController: batches of status notifications and the debounce of plug state changes.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <algorithm>

namespace ocpp {

// One call of sendStatusForConnector: the connectors whose answer is still to come.
struct StatusBatch {
    std::vector<int> pending;
    bool onBoot = false;
    std::function<void(bool)> callback;
};

void OcppController::statusNotification(StatusNotificationOptions options) {
    if (!ocpProtocol) throw std::logic_error("OcppController: no protocol client before ambrelReady");
    // The charge point itself, running, with every connector taken out of service.
    if (options.connectorId.value_or(0) == CONNECTORID_WHOLE_CHARGEBOX && !options.status &&
        receivedOcppMessageHandler && receivedOcppMessageHandler->chargePointInoperative() &&
        ControllerConstants::lookup(ControllerConstants::MATCH_STATE_CHARGE_POINT,
                                    ocppControllerState(), ControllerConstants::CST_AVAILABLE) ==
            ControllerConstants::CST_AVAILABLE)
        options.status = std::string(ControllerConstants::CST_UNAVAILABLE);
    ocpProtocol->statusNotificationOCPP(std::move(options));
}

void OcppController::sendStatusForConnector(std::optional<int> connectorId, bool onBoot,
                                            std::optional<std::string> infoOnConnectorZero,
                                            std::function<void(bool)> callback, bool triggered) {
    auto batch = std::make_shared<StatusBatch>();
    batch->onBoot = onBoot;
    batch->callback = std::move(callback);
    std::vector<std::pair<std::string, domain::PlugValuesPtr>> sorted;
    for (const auto& [name, pv] : plugs)
        if (pv) sorted.emplace_back(name, pv);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second->connectorId < b.second->connectorId;
    });
    const int priority = onBoot ? OCPProtocol::BOOT_PRIORITY : 0;
    const std::weak_ptr<bool> alive = alive_;
    auto send = [&](int id, std::optional<std::string> info) {
        batch->pending.push_back(id);
        framework::Deferred d;
        d.addBoth([this, alive, batch, id](std::any outcome) -> std::any {
            if (!alive.lock()) return {};
            const bool* success = std::any_cast<bool>(&outcome);
            callbackSendStatusAllConnectors(batch, success != nullptr && *success, id);
            return {};
        });
        statusNotification({.connectorId = id,
                            .info = std::move(info),
                            .d = d,
                            .triggered = triggered,
                            .priority = priority});
    };
    if (!connectorId || *connectorId == 0) {
        send(0, infoOnConnectorZero);
        if (connectorId) return;
        for (const auto& [name, pv] : sorted) send(pv->connectorId, std::nullopt);
        return;
    }
    for (const auto& [name, pv] : sorted)
        if (pv->connectorId == *connectorId) send(pv->connectorId, std::nullopt);
}

void OcppController::callbackSendStatusAllConnectors(const std::shared_ptr<StatusBatch>& batch,
                                                     bool success, int plugNo) {
    auto& pending = batch->pending;
    if (const auto it = std::find(pending.begin(), pending.end(), plugNo); it != pending.end())
        pending.erase(it);
    if (success && pending.empty()) {
        if (batch->onBoot) log_->info("*** ALL BOOT MESSAGES HANDLED ***");
        setOCPPControllerState(CS_RUNNING);
        if (batch->callback) batch->callback(true);
        // Only a connector whose status changed meanwhile is notified again: the protocol
        // client drops a repeated status.
        for (const auto& [name, pv] : plugs)
            if (pv) sendStatusForConnector(pv->connectorId);
    } else if (!success) {
        framework::logInfo(*log_, "*** ERROR SENDING STATUS FOR ALL CONNECTORS ON CON-ID: {} ***",
                           plugNo);
        if (pending.empty() && batch->callback) batch->callback(false);
    } else if (ocpProtocol) {
        ocpProtocol->updateHeartbeat(false);
    }
}

void OcppController::stateChanged(const domain::PLUG& plug, const std::string& state) {
    if (auto it = _delayedPlugStatusTasks.find(plug); it != _delayedPlugStatusTasks.end())
        it->second.cancel();
    const Json configured = ocppConfiguration_->defaultParameter("MinimumStatusDuration");
    double delay = configured.is_number()
                       ? configured.get<double>()
                       : static_cast<double>(
                             ocppConfiguration_->defaultParameterInt("MinimumStatusDuration"));
    if (!(delay > 0.0)) delay = 0.0;  // negative or not a number: at the next turn
    const std::weak_ptr<bool> alive = alive_;
    _delayedPlugStatusTasks[plug] = loop().callLater(delay, [this, alive, plug, state] {
        if (alive.lock()) delayedStateChange(plug, state);
    });
}

void OcppController::delayedStateChange(const std::string& updatedPlug,
                                        const std::string& stateToSend) {
    const domain::PlugValuesPtr current =
        cpc != nullptr ? cpc->getPlugValues(updatedPlug) : getPlugValues(updatedPlug);
    const domain::PlugValuesPtr pv = getPlugValues(updatedPlug);
    if (!current || !pv) {
        framework::logWarning(*log_, "!!! status change of unknown plug {} not sent", updatedPlug);
        return;
    }
    // The plug did not stay in the announced state for the whole delay.
    if (stateToSend != current->genericControllerState) return;
    if (_bShutdownActive) return;
    if (receivedOcppMessageHandler && receivedOcppMessageHandler->changeAvailabilityOngoing()) {
        for (auto& [connector, blocked] : blockStatusNotificationForConnectorId)
            if (connector == pv->connectorId) blocked = true;
        return;
    }
    statusNotification({.connectorId = pv->connectorId});
}

}  // namespace ocpp
