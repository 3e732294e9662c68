// Velkar: construction from the configuration, the power-flow update and telemetry tasks.

#include "tarn/velkar/Velkar.hpp"

#include "domain/power/PelkPowerUnitIoSplitter.hpp"
#include "domain/power/PowerUnitConfig.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "net/PowerFlowLink.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"
#include "tarn/velkar/PowerStackTelemetryData.hpp"
#include "tarn/velkar/VelkarData.hpp"

#include <boost/core/demangle.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <typeinfo>

namespace tarn {

using framework::LogLevel;

namespace {

// The relay of a device whose relay driver is not available here: it never initializes, so the
// self check takes every unit out of service instead of charging without grid-code protection.
class UnavailableGridProtectionRelay final : public GridProtectionRelay {
public:
    bool initialize() override { return false; }
    void startMonitoring() override {}
    bool hasGridCodeException() const override { return false; }
};

// Dev mode listens on loopback only. In the distributed layout the hub hands remote consumers
// this device's address of the plan, which the dev plan puts in 127/8: the server listens there.
std::string devModePowerFlowHost(const framework::ConfigBase& config, bool allInOne) {
    if (allInOne) return "127.0.0.1";
    try {
        std::string address = ownPlanAddress(config);
        if (address.rfind("127.", 0) == 0) return address;
    } catch (const std::exception&) {
        // No address of the plan: the hub keeps 127.0.0.1 for this device's clients too.
    }
    return "127.0.0.1";
}

framework::Loop& loopOf(framework::Environment& environment) {
    if (!environment.reactor) throw std::invalid_argument("Velkar: environment without a loop");
    return *environment.reactor;
}

}  // namespace

Velkar::Velkar(framework::Environment& environment, hal::SocketCan& can,
               domain::PelkCanIOMap& pelkCanIOMap, const framework::ConfigBase& config,
               Setup setup)
    : Velkar(loopOf(environment)) {
    framework::Router* router = setup.router ? setup.router : environment.router;

    // Identity.
    const std::string variant = config.getString("Device/Variant");
    const bool secondary = variant == DellmarVariant::SECONDARY_STACK;
    _clientId = (setup.serial.empty() ? formatSerial(config.getValue("Device/Serial")) : setup.serial) +
                (secondary ? "-PS1" : "-PS0");
    _logNodeName = secondary ? "PowerStack1" : "PowerStack0";
    _isAllInOne = config.getString("ControlHub/SystemLayout") == SystemLayout::ALL_IN_ONE;

    // Unit configurations, and the boards they need.
    std::vector<domain::PowerUnitConfig> puConfigs;
    const auto names = config.getValue("PowerStage/ConfiguredPowerUnits");
    if (!names.is_null() && !names.is_array())
        throw std::invalid_argument("Invalid configuration value " + names.dump() +
                                    " of PowerStage/ConfiguredPowerUnits");
    // A unit the stack has no driver for (no power modules named, a type without a driver: a
    // file of an older release names no modules) is left out with its reason, never powered: the
    // charger still starts and shows it. Values that cannot be read reach the caller.
    const auto leaveOut = [this](const std::string& name, const std::string& reason) {
        const std::string text = name + ": " + reason + "; the unit is left out of the power stack";
        _logEvent(LogLevel::Error, {}, text);
        framework::logToWarnings(text);
    };
    for (const auto& name : names) {
        if (!name.is_string())
            throw std::invalid_argument("Invalid unit name " + name.dump() +
                                        " in PowerStage/ConfiguredPowerUnits");
        domain::PowerUnitConfig puConfig =
            domain::readConfigValues(config, name.get_ref<const std::string&>());
        if (!_isAllInOne && puConfig.puType == domain::PowerUnitType::KAV) {
            _logEvent(LogLevel::Error, {},
                      puConfig.puName + ": KAV modules are not yet supported in distributed setups");
            continue;
        }
        if (!pelkCanIOMap.contains(puConfig.controllerCanId))
            pelkCanIOMap.emplace(puConfig.controllerCanId,
                                 std::make_shared<domain::PelkCanIO>(
                                     can, puConfig.controllerCanId,
                                     domain::buildPelkCabinetIOSignalMap(puConfig.controllerCanId,
                                                                         domain::AuxRelayFunction::NONE)));
        puConfigs.push_back(std::move(puConfig));
    }

    // The units: one splitter per board, shared by the units wired to it.
    std::map<int, std::set<std::string>> namesPerBoard;
    for (const auto& puConfig : puConfigs)
        namesPerBoard[puConfig.controllerCanId].insert(puConfig.puName);
    std::map<int, domain::PelkPowerUnitIoSplitter> splitters;
    for (const auto& [canId, boardNames] : namesPerBoard)
        splitters.emplace(std::piecewise_construct, std::forward_as_tuple(canId),
                          std::forward_as_tuple(*pelkCanIOMap.at(canId), boardNames));
    std::vector<std::shared_ptr<domain::PowerUnit>> units;
    for (const auto& puConfig : puConfigs) {
        std::shared_ptr<domain::PowerUnit> unit;
        try {
            unit = setup.unitFactory(domain::PowerUnitParts{
                .environment = environment,
                .can = can,
                .io = splitters.at(puConfig.controllerCanId).getPelkPowerUnit(puConfig.puName),
                .config = puConfig,
                .chargeLog = [this](const std::string& source,
                                    const framework::LogEntryMsg& entry) {
                    _forwardLogEntry(source, entry);
                },
                .router = router});
        } catch (const std::invalid_argument& e) {
            leaveOut(puConfig.puName, e.what());
            continue;
        }
        if (!unit) {
            leaveOut(puConfig.puName, "no driver for its unit type");
            continue;
        }
        units.push_back(std::move(unit));
    }

    // The hub link (connected by the self check's boot notification).
    _hubAddress = _isAllInOne ? std::string(net::DravonWebsocketData::DEFAULT_SERVER_IP)
                              : config.getString("System/ControlHubAddress");
    if (!setup.hubClient) {
        net::DravonWebsocketClientOptions hubOptions = std::move(setup.hubClientOptions);
        hubOptions.serverIp = _hubAddress;
        hubOptions.connectionLossHandler = [this] { _onDravonConnectionLoss(); };
        hubOptions.onMessageCallback = [this](std::string type, nlohmann::ordered_json payload,
                                              bool isResponse) {
            return _onDravonMessage(std::move(type), std::move(payload), isResponse);
        };
        hubOptions.loggerName = std::string(POWER_STACK_LOGGER);
        _ownedHubClient =
            std::make_unique<net::DravonWebsocketClient>(_loop, _clientId, std::move(hubOptions));
    }

    // The power-flow link.
    net::DatagramPortFactory ports =
        setup.powerFlowPorts ? setup.powerFlowPorts : net::udpPorts(_loop);
    auto onLoss = [this](const std::string& profileId) { _onPowerFlowConnectionLoss(profileId); };
    const bool twoStacks = variant == DellmarVariant::PRIMARY_STACK || secondary;
    net::DatagramPeer otherStack;
    if (twoStacks) {
        _ownedPowerFlowClient = std::make_unique<net::PowerFlowClient>(_loop, _clientId, onLoss, ports);
        otherStack.port = setup.otherStackPowerFlowPort.value_or(setup.powerFlowPort);
        try {
            otherStack.host = otherStackPlanAddress(config);
        } catch (const std::exception& e) {
            // Only the link to the other stack needs it: the stack serves its own profiles.
            _logEvent(LogLevel::Error, {}, "No address of the other power stack: %s", e.what());
        }
    }
    _ownedPowerFlowServer = std::make_unique<net::PowerFlowServer>(_loop, onLoss, ports);
    _powerFlowHost = setup.devMode ? devModePowerFlowHost(config, _isAllInOne) : _isAllInOne ? "127.0.0.1" : "0.0.0.0";
    try {
        _ownedPowerFlowServer->start({.host = _powerFlowHost,
                                      .port = setup.powerFlowPort,
                                      .sendInterval = POWER_FLOW_UPDATE_INTERVAL,
                                      .timeoutAfter = POWER_FLOW_PROTOCOL_TIMEOUT});
    } catch (const boost::system::system_error& e) {
        throw framework::ListenError::of(net::PowerFlowServer::PORT_KEY, _powerFlowHost, setup.powerFlowPort, e);
    }

    _start(Args{.clientId = _clientId,
                .hubClient = setup.hubClient ? setup.hubClient : _ownedHubClient.get(),
                .powerUnits = std::move(units),
                .powerFlowServer = _ownedPowerFlowServer.get(),
                .powerFlowClient = _ownedPowerFlowClient.get(),
                .router = router,
                .twoStackVariant = twoStacks,
                .otherStack = std::move(otherStack),
                .startSelfCheck = true,
                .startLoopTasks = true});

    // Grid codes, chosen once the units exist (the tasks first run after the constructor).
    std::vector<const Nadrel*> nadrels;
    for (const auto& [id, unit] : _velkarUnits) nadrels.push_back(unit.get());
    auto makeRelay = [&setup, &pelkCanIOMap]() -> std::shared_ptr<GridProtectionRelay> {
        if (!setup.relayFactory) return std::make_shared<UnavailableGridProtectionRelay>();
        return setup.relayFactory(*pelkCanIOMap.at(static_cast<int>(PLUG_CAN_ID_CCS3)));
    };
    _gridCodeSupervision = std::make_unique<GridCodeSupervision>(
        GridCodeSupervision::readSetup(config), std::move(nadrels), makeRelay, router,
        [this](LogLevel level, std::string_view text) { _logEvent(level, {}, text); });
    GridCodeSupervision* supervision = _gridCodeSupervision.get();
    _gridCodeLimitsExceeded = [supervision] { return supervision->exceeded(); };
}

bool Velkar::_gridCodeErrorPresent() {
    return _gridCodeSupervision && _gridCodeSupervision->poll();
}

void Velkar::_queueTelemetryData() {
    for (const auto& [profileId, profile] : _sulvanes) {
        if (_isLocal(profileId) || profile->presentUnits.empty()) continue;
        PowerStackTelemetryData data;
        data.profileId = profileId;
        data.presentPowerUnits = profile->presentUnits;
        double acPower = 0.0;
        for (const auto& id : profile->presentUnits) {
            const Nadrel* unit = _unit(id);
            if (!unit) {
                _logEvent(LogLevel::Error, profileId,
                          "Telemetry: present unit %s is not on this stack, skipped", id);
                continue;
            }
            acPower += unit->presentAcPowerConsumption();
            data.moduleTemperatures.push_back(unit->moduleTemperatures());
        }
        data.acPowerConsumption = static_cast<int>(std::trunc(acPower));
        queueMessage(data);
    }
}

boost::asio::awaitable<void> Velkar::_updateTelemetryData() {
    // A wake-up already on its way when the stack goes resumes the loop once more: after every
    // wait, the stack must still be there.
    const std::shared_ptr<bool> alive = _alive;
    for (;;) {
        try {
            _queueTelemetryData();
        } catch (const std::exception& e) {
            _logEvent(LogLevel::Error, {}, "Telemetry update failed: %s: %s",
                      boost::core::demangle(typeid(e).name()), e.what());
        }
        co_await _loop.sleep(TELEMETRY_UPDATE_INTERVAL);
        if (!*alive) co_return;
    }
}

}  // namespace tarn
