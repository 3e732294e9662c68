// Client messages (boot, status, capability updates), connection loss and reconnection, and the
// boot-up watchdog.

#include "tarn/dravon/Horbel.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/PelkIP.hpp"
#include "framework/util/ValueText.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tarn {

namespace {

using framework::LogLevel;
using Json = nlohmann::ordered_json;

// An integer or decimal text; none for any other value.
std::optional<int> numberOf(const Json& value) {
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

bool isEmptyText(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// "System/Role" as the address plan numbers it: a role word, or a number where the configuration
// stores one. A device without a role is the plain controller.
int roleNumber(const Json& role) {
    if (isEmptyText(role)) return *framework::PelkIP::roleOfWord("Controller");
    if (const auto number = numberOf(role)) return *number;
    if (role.is_string()) {
        if (const auto word = framework::PelkIP::roleOfWord(role.get_ref<const std::string&>()))
            return *word;
    }
    throw std::invalid_argument("System/Role holds no role of the address plan: " + role.dump());
}

int variantNumber(const Json& variant) {
    if (const auto number = numberOf(variant)) return *number;
    if (variant.is_string()) {
        if (const auto word =
                framework::PelkIP::variantOfWord(variant.get_ref<const std::string&>()))
            return *word;
    }
    throw std::invalid_argument("Device/Variant holds no variant of the address plan: " +
                                variant.dump());
}

std::int64_t serialOf(const Json& value) {
    return std::stoll(formatSerial(value));
}

}  // namespace

std::string ownPlanAddress(const framework::ConfigBase& config) {
    const Json deviceType = config.getValue("Device/Type");
    // Both stacks of a two-stack device run a controller each: the variant tells them apart.
    const bool hasVariants =
        deviceType.is_string() &&
        (deviceType.get_ref<const std::string&>() == DeviceType::DELLMAR ||
         deviceType.get_ref<const std::string&>() == DeviceType::DELLMAR_6);
    if (hasVariants) {
        const Json variant = config.getValue("Device/Variant");
        if (!isEmptyText(variant)) {
            const Json serial = config.getValue("Device/Serial");
            const Json role = config.getValue("System/Role");
            return framework::generateIP(serialOf(serial), roleNumber(role), variantNumber(variant));
        }
    }
    const Json serial = config.getValue("Device/Serial");
    const Json role = config.getValue("System/Role");
    return framework::generateIP(serialOf(serial), roleNumber(role));
}

std::string otherStackPlanAddress(const framework::ConfigBase& config) {
    const Json variant = config.getValue("Device/Variant");
    const std::string_view own =
        variant.is_string() ? std::string_view(variant.get_ref<const std::string&>()) : "";
    std::string_view other;
    if (own == DellmarVariant::PRIMARY_STACK) other = DellmarVariant::SECONDARY_STACK;
    if (own == DellmarVariant::SECONDARY_STACK) other = DellmarVariant::PRIMARY_STACK;
    if (other.empty())
        throw std::invalid_argument("Device/Variant names no stack of a two-stack device: " +
                                    variant.dump());
    return framework::generateIP(serialOf(config.getValue("Device/Serial")),
                                 roleNumber(config.getValue("System/Role")),
                                 *framework::PelkIP::variantOfWord(other));
}

std::string Horbel::resolveClientAddress(const std::string& clientId) const {
    std::string address = wsServer_.getClientHost(clientId);
    if (isAllInOne_ || address != "127.0.0.1") return address;
    // A client on this machine is reached under this device's own address of the plan.
    try {
        return tarn::ownPlanAddress(config_);
    } catch (const std::exception& e) {
        // The boot goes on: its services must not stay unknown for an address.
        _logEvent("Client " + clientId + " on this machine keeps the address " + address +
                      ": no address of the plan for this device (" + e.what() + ")",
                  clientId, LogLevel::Error);
        return address;
    }
}

boost::asio::awaitable<void> Horbel::_handleBootNotification(BootNotification request) {
    const std::string clientId = request.clientId;
    _logEvent("Boot notification received", clientId, LogLevel::Debug);
    if (!bootUpWatchdog_.running()) bootUpWatchdog_.reset();

    const std::string address = resolveClientAddress(clientId);
    _logEvent("Client " + clientId + " was resolved to IP address '" + address + "'", clientId,
              LogLevel::Debug);

    // Services of other clients are not this client's to announce.
    std::vector<std::string> announced;
    for (const auto& [serviceId, capability] : request.capabilityData) {
        if (serviceBelongsToClient(serviceId, clientId)) {
            announced.push_back(serviceId);
        } else {
            _logEvent(
                "Service " + serviceId + " does not belong to client " + clientId + ". Ignored.",
                clientId, LogLevel::Warning);
        }
    }
    clientToServiceMap_.insert_or_assign(clientId, announced);

    for (const auto& serviceId : announced) {
        const Json& capability = request.capabilityData.at(serviceId);
        const Json status = capability.is_object() && capability.contains("serviceStatus")
                                ? capability.at("serviceStatus")
                                : Json();
        _logEvent("Added service " + serviceId + " provided by client " + clientId + " in state " +
                      framework::valueText(status),
                  serviceId, LogLevel::Info);
        // An unknown service costs itself only: the client's other services and the
        // consumers' decisions below still follow.
        if (!interconnection_->hasService(serviceId)) {
            _logEvent("Service " + serviceId + " unknown. Ignored.", {}, LogLevel::Warning);
            continue;
        }
        if (request.role == ClientRole::CONSUMER) {
            allConsumers_.insert_or_assign(serviceId, buildRecord<PowerConsumerData>(capability));
        } else if (request.role == ClientRole::SWITCH_CONTROL) {
            auto record = buildRecord<SwitchOutputData>(capability);
            const std::string ownSerial = formatSerial(config_.getValue("Device/Serial"));
            const bool isConsumerRelay = serialOfId(record.serviceId) != ownSerial;
            const auto routable = record.routableSwitchOutputs;
            const std::string recordId = record.serviceId;
            allSwitchOutputs_.insert_or_assign(serviceId, std::move(record));
            // Relays start at the announced output only, never at another client's.
            if (recordId == serviceId) {
                interconnection_->addRelayConnection(recordId, routable, isConsumerRelay);
            } else {
                _logEvent("Service " + serviceId + " describes " + recordId +
                              ". Its relay connections are ignored.",
                          clientId, LogLevel::Warning);
            }
        } else if (request.role == ClientRole::POWER_STACK) {
            allPowerUnits_.insert_or_assign(serviceId, buildRecord<PowerUnitData>(capability));
        }
        serviceAddress_.insert_or_assign(serviceId, address);
        auto op = _updateServiceState(serviceId);
        co_await std::move(op);
    }

    // Consumers added meanwhile by another boot notification are visited too.
    for (auto it = allConsumers_.begin(); it != allConsumers_.end(); ++it) {
        auto op = _updateServiceState(it->first);
        co_await std::move(op);
    }
}

boost::asio::awaitable<void> Horbel::_handleStatusNotification(StatusNotification request) {
    const auto occupier = interconnection_->getOccupier(request.issuerId);
    if (!occupier || occupier->empty()) co_return;
    const std::string targetClient = getClientFromServiceId(*occupier);
    // The occupier's own client issued it (its id is the issuer's client or the issuer's serial).
    if (request.issuerId == targetClient || request.issuerId.rfind(targetClient + "-", 0) == 0)
        co_return;
    auto op = wsServer_.sendMessage(targetClient,
                                    std::string(framework::recordTypeName<StatusNotification>()),
                                    framework::toFieldMap(request));
    co_await std::move(op);
}

boost::asio::awaitable<void> Horbel::_handleUpdateServiceCapability(UpdateServiceCapability request,
                                                                    std::string clientId) {
    _logEvent("UpdateServiceCapability received", clientId, LogLevel::Debug);
    // Units whose state the stack's own verdict changes: id, new state.
    std::vector<std::pair<std::string, ServiceState>> changes;
    if (request.role == ClientRole::POWER_STACK) {
        for (const auto& [serviceId, capability] : request.capabilityData) {
            if (!serviceBelongsToClient(serviceId, clientId)) {
                _logEvent("Service " + serviceId + " does not belong to client " + clientId +
                              ". Capability update ignored.",
                          clientId, LogLevel::Warning);
                continue;
            }
            PowerUnitData record = buildRecord<PowerUnitData>(capability);
            const ServiceState reported = record.serviceStatus;
            const auto stored = allPowerUnits_.find(serviceId);
            // The record keeps the state the hub decided; the stack's verdict changes it below.
            const std::optional<ServiceState> decided =
                stored == allPowerUnits_.end()
                    ? std::nullopt
                    : std::optional<ServiceState>(stored->second.serviceStatus);
            if (decided) record.serviceStatus = *decided;
            allPowerUnits_.insert_or_assign(serviceId, std::move(record));
            if (!decided || !interconnection_->hasService(serviceId)) continue;
            const ServiceState node = interconnection_->getStateOfNode(serviceId);
            if (reported == ServiceState::FAULT && node != ServiceState::FAULT)
                changes.emplace_back(serviceId, ServiceState::FAULT);
            else if ((reported == ServiceState::READY || reported == ServiceState::BOOT) &&
                     node == ServiceState::FAULT && *decided == ServiceState::FAULT &&
                     wsServer_.isClientConnected(clientId))
                changes.emplace_back(serviceId, ServiceState::READY);
        }
    }
    if (eventLogger_->isEnabledFor(LogLevel::Info))
        _logEvent(
            "Updated its capabilities with: " + printedForm(request) + " -> trigger re-evaluation",
            clientId, LogLevel::Info);
    for (const auto& [serviceId, state] : changes) {
        auto op = _changeServiceState(serviceId, state,
                                      state == ServiceState::FAULT
                                          ? "Power stack reported the unit faulted"
                                          : "Power stack reported the unit ready again");
        co_await std::move(op);
    }
    if (!changes.empty()) {
        // The plugs that depended on the unit, or can be served by it again.
        for (auto it = allConsumers_.begin(); it != allConsumers_.end(); ++it) {
            auto op = _updateServiceState(it->first);
            co_await std::move(op);
        }
    }
    if (capabilitiesChangedEvent_) capabilitiesChangedEvent_->set();
}

boost::asio::awaitable<void> Horbel::clientConnectionLost(std::string lostClientId) {
    _logEvent("Connection lost to client " + lostClientId + ". Updating states of services...", {},
              LogLevel::Warning);
    std::vector<std::string> services;
    if (auto it = clientToServiceMap_.find(lostClientId); it != clientToServiceMap_.end())
        services = it->second;
    for (const auto& serviceId : services) {
        auto op = _changeServiceState(serviceId, ServiceState::FAULT, "Connection to client lost");
        co_await std::move(op);
    }
    for (auto it = allConsumers_.begin(); it != allConsumers_.end(); ++it) {
        auto op = _updateServiceState(it->first);
        co_await std::move(op);
    }
}

boost::asio::awaitable<void> Horbel::clientConnected(std::string clientId) {
    auto it = pendingStates_.find(clientId);
    if (it == pendingStates_.end()) co_return;
    const auto pending = std::move(it->second);
    pendingStates_.erase(it);
    for (const auto& [serviceId, state] : pending) {
        // A state decided meanwhile went out (or is pending) on its own.
        if (recordState(serviceId) != state) continue;
        _logEvent("Sending service state again after reconnection of client " + clientId, serviceId,
                  LogLevel::Info);
        auto op = sendServiceState(serviceId, state);
        co_await std::move(op);
    }
}

void Horbel::_bootUpTimeout() {
    std::vector<std::string> missing;
    for (const auto& id : interconnection_->getAllServices())
        if (recordKind(id) == RecordKind::None &&
            std::find(absentConsumers_.begin(), absentConsumers_.end(), id) ==
                absentConsumers_.end())
            missing.push_back(id);
    if (missing.empty()) return;
    std::string list;
    for (const auto& id : missing) {
        if (!list.empty()) list += ", ";
        list += id;
    }
    _logEvent(fmt::format("Missing services after {} seconds of up-time: {}.",
                          static_cast<int>(_BOOT_UP_TIMEOUT_SEC), list),
              {}, LogLevel::Warning);
}

}  // namespace tarn
