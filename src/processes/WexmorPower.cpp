// The power cabinet's IO boards, DC merge relays, power-source REST interface and shutdown.

#include "processes/Wexmor.hpp"

#include "processes/RootServices.hpp"

#include "processes/PowerSource.hpp"
#include "processes/RootServices.hpp"
#include "processes/WebAccounts.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PelkDCRelays.hpp"
#include "domain/power/PowerUnitConfig.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/ValueText.hpp"
#include "hal/can/SocketCan.hpp"
#include "net/RestService.hpp"
#include "tarn/velkar/Velkar.hpp"
#include "uiweb/Scarnel.hpp"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <cmath>

namespace processes {

using Json = nlohmann::ordered_json;

namespace {

std::string listText(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const auto& name : names) list.push_back(name);
    return framework::reprText(list);
}

}  // namespace

void Wexmor::_setupPelkIOs(const std::vector<std::string>& /*mergedPowerUnits*/,
                           const std::vector<domain::PowerUnitConfig>& puConfigs, bool /*dynamicSwitchingActive*/) {
    // Merge-relay drivers: the relay board, then the two plug-id boards (replacing any there).
    _pelkRelays = std::make_unique<domain::PelkDCRelays>(*can_, _eventLogger);
    for (const int canId : {PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1, PelkPlugCanIds::PLUG_CAN_ID_CCS1}) {
        _pelkIOPU.erase(canId);
        _pelkIOPU.emplace(canId, std::make_shared<domain::PelkCanIO>(
                                     *can_, canId,
                                     domain::buildPelkCabinetIOSignalMap(canId, domain::AuxRelayFunction::DC_RELAY)));
    }
    // One board per further controller id; a shared board keeps the map of its first unit.
    for (const auto& unit : puConfigs) {
        if (_pelkIOPU.contains(unit.controllerCanId)) continue;
        const auto function =
            unit.highVoltageOption ? domain::AuxRelayFunction::SERIES_MODE_SWITCH : domain::AuxRelayFunction::NONE;
        _pelkIOPU.emplace(unit.controllerCanId,
                          std::make_shared<domain::PelkCanIO>(
                              *can_, unit.controllerCanId, domain::buildPelkCabinetIOSignalMap(unit.controllerCanId, function)));
    }
}

void Wexmor::_setDCMergeRelay(const std::vector<std::string>& mergedPowerUnits) {
    // No static merge is configured on a cabinet: the relays stay as they are.
    _eventLogger->warning("Cannot merge power units: %s", listText(mergedPowerUnits));
}

bool Wexmor::_switchMergeRelays(const std::vector<std::string>& powerUnits, bool value) {
    const auto& pairs = mergePairs();
    const auto board = [this](int canId) -> domain::PelkCanIO* {
        const auto found = _pelkIOPU.find(canId);
        return found == _pelkIOPU.end() ? nullptr : found->second.get();
    };
    if (powerUnits == pairs[0]) {
        if (auto* io = board(PelkPlugCanIds::PLUG_CAN_ID_CCS1)) {
            io->setAuxOutput(value);
            return true;
        }
    } else if (powerUnits == pairs[1]) {
        if (_pelkRelays) {
            _pelkRelays->setRelayData(domain::RelayIds::AUX_RELAY, value);
            return true;
        }
    } else if (powerUnits == pairs[2]) {
        if (auto* io = board(PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1)) {
            io->setAuxOutput(value);
            return true;
        }
    }
    _eventLogger->warning("Received invalid merge relays command %s", listText(powerUnits));
    return false;
}

std::optional<std::string> Wexmor::_unitUnderCurrent(const std::vector<std::string>& powerUnits) const {
    if (!_velkar) return std::nullopt;
    for (const auto& name : powerUnits)
        for (const auto& [id, unit] : _velkar->velkarUnits())
            if (unit->name() == name && std::abs(unit->measuredCurrent()) >= tarn::Nadrel::RAMP_DOWN_CURRENT_THRESHOLD)
                return fmt::format("{} ({:.1f} A)", name, unit->measuredCurrent());
    return std::nullopt;
}

void Wexmor::_openDCMergedRelays() {
    for (const auto& pair : mergePairs()) _switchMergeRelays(pair, false);
}

void Wexmor::_resetRCD(const domain::ResetRCDMsg* /*message*/) {
    for (const auto& [canId, board] : _pelkIOPU) board->resetRCD();
}

void Wexmor::_setHeader() { _logger->setHeader(DATA_LOG_HEADER); }

boost::asio::awaitable<void> Wexmor::_shutdownPowerSink(const framework::ShutdownExecutionNotificationMsg*) {
    // A merge relay opens once the units are off and their current is gone (or the stack's
    // bound passed); also when that wait is cancelled.
    struct OpenMergeRelays {
        Wexmor& cabinet;
        ~OpenMergeRelays() {
            try {
                cabinet._openDCMergedRelays();
            } catch (const std::exception& e) {
                cabinet._eventLogger->error("Opening the DC merge relays failed: %s", e.what());
            }
        }
    };
    {
        OpenMergeRelays open{*this};
        if (_velkar) {
            auto off = _velkar->switchOffUnits();
            co_await std::move(off);
        }
    }
    // Every relay command goes out before the wait: a cancelled wait leaves them open.
    auto pause = _reactor.sleep(POWER_SINK_SHUTDOWN_CHECK_INTERVAL);
    co_await std::move(pause);
}

bool Wexmor::_initRest() {
    if (_bSecureBoot) {
        _logger->info("secure boot active: skip initialization of REST server.");
        return false;
    }
    if (!config_->getBool("System/REST/Enable")) return false;
    const auto port = configuredPort(*config_, "System/REST/Port", 8000, *_logger);
    const Json gridCurrent = config_->getValue("ControlHub/LoadManagement/GridCurrent");
    powerSource_ = std::make_unique<PowerSourceSingleton>();
    const auto board = [this](int canId) -> const domain::PelkCanIO* {
        const auto found = _pelkIOPU.find(canId);
        return found == _pelkIOPU.end() ? nullptr : found->second.get();
    };
    powerSource_->setMembers(
        environment_, nullptr,
        [this, alive = std::weak_ptr<bool>(alive_)](const std::vector<std::string>& units, bool value) {
            if (!alive.lock()) return false;
            if (const auto loaded = _unitUnderCurrent(units))
                throw net::HttpError(409, "Current flows on " + *loaded + ": the merge relay is not switched");
            return _switchMergeRelays(units, value);
        },
        DcRelayData{.pu0pu1 = board(PelkPlugCanIds::PLUG_CAN_ID_CCS1),
                    .pu0pu2 = board(PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1),
                    .pu1pu2 = _pelkRelays.get()},
        gridCurrent);
    _router->registerHandler<domain::FanSpeedMsg>(
        [source = powerSource_.get()](const domain::FanSpeedMsg& m) { source->receiveFanSpeed(m); });
    if (framework::FeatureFlags::ENABLE_DM6_MANUAL_FAN_TEST()) powerSource_->setPelkFan(nullptr);
    // The routes close DC merge relays: only the web interface's accounts get in, and dev mode
    // stays on loopback.
    const std::string address = options_.simulatedHardware ? "127.0.0.1" : "0.0.0.0";
    restServer_ = std::make_unique<net::RestService>(
        _reactor,
        net::RestServiceOptions{.address = address,
                                .port = port,
                                .title = "Power source REST",
                                .loggerName = "RestServer",
                                .authenticate = webAccountsAuthenticator(
                                    [this, alive = std::weak_ptr<bool>(alive_)]() -> uiweb::Scarnel* {
                                        return alive.lock() ? webInterface_.get() : nullptr;
                                    }),
                                .maxConnections = httpConnectionLimit(*config_)});
    restServer_->include(powerSource_->build_app());
    openListener("System/REST/Port", address, port, [this] { restServer_->listen(); });
    _logger->info("REST server listening on %s:%i", address, int(restServer_->port()));
    return true;
}

}  // namespace processes
