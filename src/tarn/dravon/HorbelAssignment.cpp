// Power unit assignment and the DC-output and route queries of the power profile manager.

#include "tarn/dravon/Horbel.hpp"

#include "framework/async/Task.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

std::string orNone(const std::optional<std::string>& value) {
    return value ? *value : std::string(framework::kNoneText);
}

}  // namespace

void Horbel::startConsumerRechecks(const StaticConnectionData& connection,
                                   const std::string& except) {
    const auto& consumers = connection.consumerIds;
    if (consumers.size() <= 1 ||
        std::find(consumers.begin(), consumers.end(), except) == consumers.end())
        return;
    for (const auto& id : consumers) {
        if (id == except) continue;
        auto task =
            framework::Task::create(loop_, _updateServiceState(id), "Horbel-UpdateServiceState");
        task->addDoneCallback(framework::handleTaskResultShouldStop);
        tskRefs_.registerTask(task);
    }
}

std::optional<std::string> Horbel::getPowerUnit(const std::string& consumerId) {
    _logEvent(consumerId + " requested unit", {}, LogLevel::Debug);
    auto route = interconnection_->getRouteToPowerUnit(consumerId);
    if (!route) return std::nullopt;
    if (const auto* connection = interconnection_->getStaticConnection(route->powerUnit))
        startConsumerRechecks(*connection, consumerId);
    return route->powerUnit;
}

std::optional<std::string> Horbel::peekPowerUnit(const std::string& consumerId) const {
    return interconnection_->peekPowerUnit(consumerId);
}

bool Horbel::getAcOutlet(const std::string& consumerId) {
    if (interconnection_->getStateOfNode(consumerId) != ServiceState::READY ||
        interconnection_->getReservationHolder(consumerId))
        return false;
    interconnection_->setReserved(consumerId, consumerId);
    interconnection_->setOccupied(consumerId, consumerId);
    return true;
}

void Horbel::releaseService(const std::string& serviceId) {
    if (interconnection_->isServiceAvailable(serviceId)) {
        _logEvent("Releasing service " + serviceId + " that was free already. Unexpected sequence!",
                  serviceId, LogLevel::Debug);
        return;
    }
    const auto holder = interconnection_->getReservationHolder(serviceId);
    const auto previousOccupier = interconnection_->getOccupier(serviceId);
    if (holder && !holder->empty() && holder != previousOccupier) {
        if (allPowerUnits_.contains(serviceId)) {
            interconnection_->setOccupied(serviceId, *holder);
            _logEvent("Released service from " + orNone(previousOccupier) +
                          " and re-assigned it to " + *holder,
                      serviceId, LogLevel::Info);
        } else if (allSwitchOutputs_.contains(serviceId)) {
            interconnection_->reassignService(serviceId, *holder);
        }
        return;
    }
    interconnection_->setAvailable(serviceId);
    _logEvent("Released service from " + orNone(previousOccupier), serviceId, LogLevel::Info);
    if (previousOccupier)
        if (const auto* connection = interconnection_->getStaticConnection(serviceId))
            startConsumerRechecks(*connection, *previousOccupier);
}

void Horbel::clearAllReservations(const std::string& occupier) {
    for (const auto& id : interconnection_->getAllServices()) {
        if (interconnection_->getReservationHolder(id) != occupier) continue;
        interconnection_->setAvailable(id);
        _logEvent("Leftover reservation by cleared for " + id, occupier, LogLevel::Info);
    }
}

Horbel::DcOutMap Horbel::_getDcOutsFromRoute(const DCRoute& dcRoute) {
    std::vector<const std::string*> dcOuts;
    for (const auto& node : dcRoute.route)
        if (node->type() == ClientRole::SWITCH_CONTROL) dcOuts.push_back(&node->name());
    DcOutMap out;
    for (std::size_t i = dcOuts.size(); i > 0; --i) {
        const std::size_t at = i - 1;
        out.insert_or_assign(*dcOuts[at], at + 1 < dcOuts.size()
                                              ? std::optional<std::string>(*dcOuts[at + 1])
                                              : std::nullopt);
    }
    return out;
}

Horbel::DcOutMap Horbel::getAssignedDcOuts(const std::vector<std::string>& powerUnits,
                                           const std::string& consumer) {
    DcOutMap result;
    const auto occupied = interconnection_->getOccupiedServices(consumer);
    for (const auto& unit : powerUnits) {
        const DCRoute* route = interconnection_->getRoute(consumer, unit);
        if (!route) continue;
        const DcOutMap dcOuts = _getDcOutsFromRoute(*route);
        const bool available = std::all_of(dcOuts.begin(), dcOuts.end(), [&](const auto& entry) {
            return interconnection_->isServiceAvailable(entry.first, consumer);
        });
        if (!available) continue;
        for (const auto& [dcOut, neighbour] : dcOuts) {
            if (std::find(occupied.begin(), occupied.end(), dcOut) == occupied.end())
                interconnection_->setOccupied(dcOut, consumer);
            result.try_emplace(dcOut, neighbour);
        }
    }
    return result;
}

std::vector<std::string> Horbel::getAssignedPowerUnits(
    const std::string& consumer, const std::vector<std::string>& powerUnits) const {
    std::vector<std::string> out;
    for (const auto& unit : powerUnits)
        if (interconnection_->isServiceAvailable(unit, consumer)) out.push_back(unit);
    return out;
}

bool Horbel::checkPowerUnitIsRouted(const std::string& consumerId, const std::string& powerUnit,
                                    const std::vector<std::string>& presentDcOuts) const {
    const DCRoute* route = interconnection_->getRoute(consumerId, powerUnit);
    if (!route) {
        _logEvent(
            "Failed to get DC outs. No route between " + consumerId + " and " + powerUnit + "!", {},
            LogLevel::Warning);
        return false;
    }
    return std::all_of(route->route.begin(), route->route.end(), [&](const auto& node) {
        return node->type() != ClientRole::SWITCH_CONTROL ||
               std::find(presentDcOuts.begin(), presentDcOuts.end(), node->name()) !=
                   presentDcOuts.end();
    });
}

std::vector<std::string> Horbel::getPowerUnitsToRelease(
    const std::vector<std::string>& dcOutputs) const {
    std::vector<std::string> out;
    for (const auto& output : dcOutputs) {
        const StaticConnectionData* connection = interconnection_->getStaticConnection(output);
        if (!connection || output != connection->matrixId) continue;
        if (std::find(out.begin(), out.end(), connection->powerUnitId) == out.end())
            out.push_back(connection->powerUnitId);
    }
    return out;
}

}  // namespace tarn
