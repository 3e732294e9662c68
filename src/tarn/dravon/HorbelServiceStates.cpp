// Service state decisions: power units and DC outputs go from boot to ready, plugs are ready
// while a power unit can be routed to them, and every change goes to the client of the service.

#include "tarn/dravon/Horbel.hpp"

#include "net/DravonSendError.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SetServiceState.hpp"

#include <boost/describe/enum_to_string.hpp>

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

std::string stateText(ServiceState state) {
    return boost::describe::enum_to_string(state, "?");
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

boost::asio::awaitable<void> Horbel::_updateServiceState(std::string serviceId) {
    const RecordKind kind = recordKind(serviceId);
    if (kind == RecordKind::None) co_return;
    const ServiceState recordStatus = *recordState(serviceId);
    const ServiceState oldStatus = interconnection_->getStateOfNode(serviceId);

    if (kind == RecordKind::PowerUnit || kind == RecordKind::SwitchOutput) {
        _logEvent("New state received from " + serviceId + ": " + stateText(recordStatus) +
                      " (previous state: " + stateText(oldStatus) + ")",
                  {}, LogLevel::Debug);
        if (recordStatus == ServiceState::BOOT &&
            (oldStatus == ServiceState::UNAVAILABLE || oldStatus == ServiceState::FAULT)) {
            auto op =
                _changeServiceState(serviceId, ServiceState::READY, "Boot notification received");
            co_await std::move(op);
        }
        co_return;
    }

    // A consumer.
    if (recordStatus == ServiceState::FAULT) co_return;
    auto [setReady, reason] = _allowedToSetPlugReady(serviceId);
    auto op = _changeServiceState(
        serviceId, setReady ? ServiceState::READY : ServiceState::UNAVAILABLE, std::move(reason));
    co_await std::move(op);
}

std::pair<bool, std::string> Horbel::_allowedToSetPlugReady(const std::string& consumerId) const {
    const StaticConnectionData* staticConnection =
        interconnection_->getStaticConnection(consumerId);
    if (!staticConnection) {
        const ServiceState state = interconnection_->getStateOfNode(consumerId);
        if ((endsWith(consumerId, "Plug2") || endsWith(consumerId, "Plug5")) &&
            (state == ServiceState::BOOT || state == ServiceState::UNAVAILABLE ||
             state == ServiceState::READY) &&
            allConsumers_.contains(consumerId))
            return {true, "AC consumer has sent boot notification"};
        return {false, "Consumer " + consumerId + " does not have a static connection."};
    }

    const std::string dcOutCloseToConsumer = staticConnection->hasConsumerDcOut()
                                                 ? *staticConnection->consumerDcOutId
                                                 : staticConnection->matrixId;
    const ServiceState dcOutState = interconnection_->getStateOfNode(dcOutCloseToConsumer);
    if (dcOutState != ServiceState::READY)
        return {false, "DC out " + dcOutCloseToConsumer + " not ready (dcOutState=ServiceState." +
                           stateText(dcOutState) + ")"};

    const auto reservationHolder = interconnection_->getReservationHolder(dcOutCloseToConsumer);
    const auto& consumers = staticConnection->consumerIds;
    if (reservationHolder && *reservationHolder != consumerId &&
        std::find(consumers.begin(), consumers.end(), *reservationHolder) != consumers.end())
        return {false, "Direct DCOut " + dcOutCloseToConsumer + " is occupied by " +
                           *reservationHolder + ")"};

    const std::string& primary = staticConnection->powerUnitId;
    std::vector<std::string> possiblePowerUnits;
    for (const auto& [unit, record] : allPowerUnits_)
        if (interconnection_->isServiceAvailable(unit)) possiblePowerUnits.push_back(unit);
    if (std::find(possiblePowerUnits.begin(), possiblePowerUnits.end(), primary) ==
            possiblePowerUnits.end() &&
        interconnection_->getStateOfNode(primary) == ServiceState::READY)
        possiblePowerUnits.insert(possiblePowerUnits.begin(), primary);

    for (const auto& unitToCheck : possiblePowerUnits) {
        const bool ignoreOccupied = unitToCheck == primary;
        if (interconnection_->computeRoute(unitToCheck, dcOutCloseToConsumer, ignoreOccupied))
            return {true, "Found a possible power unit to route to " + dcOutCloseToConsumer};
    }
    return {false, "No power unit could be routed to DC out " + dcOutCloseToConsumer};
}

boost::asio::awaitable<void> Horbel::_changeServiceState(std::string serviceId,
                                                         ServiceState newState,
                                                         std::optional<std::string> reason) {
    ServiceState* status = recordStatus(serviceId);
    if (!status || *status == newState) co_return;
    *status = newState;
    interconnection_->changeServiceState(serviceId, newState, reason);
    auto op = sendServiceState(serviceId, newState);
    co_await std::move(op);
}

boost::asio::awaitable<void> Horbel::sendServiceState(std::string serviceId, ServiceState state) {
    const std::string clientId = getClientFromServiceId(serviceId);
    const SetServiceState message{.serviceId = serviceId, .status = state};
    std::string failure;
    try {
        auto op = wsServer_.sendMessage(clientId,
                                        std::string(framework::recordTypeName<SetServiceState>()),
                                        framework::toFieldMap(message));
        co_await std::move(op);
    } catch (const net::DravonSendError& e) {
        failure = e.what();
    }
    if (failure.empty()) {
        if (auto it = pendingStates_.find(clientId); it != pendingStates_.end()) {
            it->second.erase(serviceId);
            if (it->second.empty()) pendingStates_.erase(it);
        }
        co_return;
    }
    // Told again when the client reconnects; the decision goes on meanwhile.
    pendingStates_[clientId].insert_or_assign(serviceId, state);
    _logEvent("Could not send service state " + stateText(state) + " to client " + clientId + " (" +
                  failure + "). It is sent again when the client reconnects.",
              serviceId, LogLevel::Warning);
}

}  // namespace tarn
