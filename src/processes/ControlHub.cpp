#include "processes/ControlHub.hpp"

#include "domain/GridLimitMessages.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/hub/PowerLimiter.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/ValueText.hpp"
#include "init/Belcove.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace processes {

using Json = nlohmann::ordered_json;

std::string hubSecret(const framework::ConfigBase& config) {
    return config.getString("ControlHub/Secret", std::string(net::DravonWebsocketData::DEFAULT_SECRET));
}

std::vector<std::string> ownHubClients(const framework::ConfigBase& config,
                                       init::MainBoardType board) {
    const std::string serial = hubSerialOf(config);
    const bool distributed =
        config.getString("ControlHub/SystemLayout") != tarn::SystemLayout::ALL_IN_ONE;
    std::vector<std::string> ids{serial};
    const auto add = [&](std::string_view local) {
        std::string id = serial + "-" + std::string(local.substr(0, local.find('-')));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    };
    for (const auto& [output, unit] :
         tarn::outputLinks(distributed, config.getString("Device/Type"), board)) {
        add(output);
        add(unit);
    }
    return ids;
}

std::optional<std::string> builtInHubSecretWarning(const framework::ConfigBase& config,
                                                   bool devMode) {
    if (devMode || hubSecret(config) != net::DravonWebsocketData::DEFAULT_SECRET)
        return std::nullopt;
    return "ControlHub/Secret is the built-in default, which anyone can know: the control hub "
           "admits no client of another host; give this device a secret of its own";
}

std::string hubSerialOf(const framework::ConfigBase& config) {
    const Json serial = config.getValue("Device/Serial");
    if (tarn::serialUnset(serial)) {
        framework::getLogger("System")->warning("Device/Serial is not set: control-hub client id 0000");
        return tarn::formatDeviceSerial(serial);
    }
    try {
        return tarn::formatSerial(serial);
    } catch (const std::invalid_argument&) {
        const std::string text = framework::extractSerialFrom(config);
        framework::getLogger("System")->warning("Device/Serial '" + text +
                                                "' is not all digits: the control hub cannot name this device's "
                                                "services by it");
        return text;
    }
}

std::unique_ptr<ControlHub> ControlHub::start(ControlHubSetup setup) {
    if (framework::extractSerialFrom(setup.config).empty()) {
        setup.logger->error("Control hub not started: Device/Serial is not set");
        return nullptr;
    }
    return std::unique_ptr<ControlHub>(new ControlHub(setup));
}

ControlHub::ControlHub(ControlHubSetup& setup)
    : logger_(setup.logger),
      outsideLog_(std::make_unique<framework::OutsideLog>(framework::outsideLogger(*logger_))),
      gridLimitSource_(setup.config.getString("ControlHub/GridLimitSource")),
      showWarning_(std::move(setup.showWarning)) {
    if (gridLimitSource_.empty()) gridLimitSource_ = tarn::formatDeviceSerial(setup.config.getValue("Device/Serial"));
    const auto maxConnections = setup.config.getInt("ControlHub/MaxConnections",
                                                    net::DravonWebsocketData::DEFAULT_MAX_CONNECTIONS);
    server_ = std::make_unique<net::DravonWebsocketServer>(
        setup.loop,
        net::DravonWebsocketServerOptions{
            .host = setup.host,
            .port = setup.port,
            .secret = hubSecret(setup.config),
            .maxConnections = static_cast<std::size_t>(std::max<std::int64_t>(maxConnections, 1)),
            .reservedClients = ownHubClients(setup.config, setup.initInfo.mainBoardType)});
    horbel_ = std::make_unique<tarn::Horbel>(setup.loop, *server_, setup.initInfo, setup.config);
    // No grid limit until a PowerLimitMsg sets one: without load management the consumers get
    // what they ask for (a total of 0 would keep every plug from charging).
    powerLimiter_ = std::make_unique<domain::PowerLimiter>(std::numeric_limits<double>::infinity());
    if (const Json amps = setup.config.getValue("ControlHub/LoadManagement/GridCurrent"); amps.is_number())
        powerLimiter_->setGridConnectionCurrent(amps.get<double>());
    lindrow_ = std::make_unique<tarn::Lindrow>(setup.loop, *horbel_, *powerLimiter_, *server_, setup.router);
    scheduleGridReadingCheck(setup.loop);
    // What this device's plugs draw, for the load at the site's connection that is not theirs.
    setup.router.registerHandler<domain::PlugValuesMessage>(
        [this, alive = std::weak_ptr<bool>(alive_), &loop = setup.loop,
         device = hubSerialOf(setup.config)](const domain::PlugValuesMessage& m) {
            if (!alive.lock()) return;
            for (const auto& [plug, values] : m.plugValues)
                if (values)
                    powerLimiter_->updateConsumerPower(device + "-" + plug, values->MeasuredPower,
                                                       loop.monotonic());
        });
    server_->addProtocolCallback(
        [this, alive = std::weak_ptr<bool>(alive_), &loop = setup.loop](Json payload, std::string type,
                                                                       std::string clientId)
            -> boost::asio::awaitable<std::optional<net::DravonMessage>> {
            if (!alive.lock()) co_return std::nullopt;
            try {
                if (clientId != gridLimitSource_) {
                    outsideLog_->log(framework::LogLevel::Warning, "Refused a grid limit", clientId,
                                     "Control hub: refused " + type + " from " + clientId + " (only " +
                                         gridLimitSource_ + " sets grid limits)");
                    co_return std::nullopt;
                }
                if (type == framework::recordTypeName<domain::PowerLimitMsg>()) {
                    const auto limit = framework::fromFieldMap<domain::PowerLimitMsg>(payload);
                    powerLimiter_->setTotalGridPower(limit.powerLimit);
                    logger_->info("Control hub: grid power limit %s W from %s (via %s)",
                                  framework::floatText(limit.powerLimit),
                                  framework::OutsideLog::peerText(limit.source), clientId);
                } else if (type == framework::recordTypeName<domain::RippleControlMsg>()) {
                    const auto ripple = framework::fromFieldMap<domain::RippleControlMsg>(payload);
                    const double percent = ripple.active ? ripple.allowedPowerPercent : 100.0;
                    powerLimiter_->setAllowedPowerPercent(percent);
                    logger_->info("Control hub: ripple control allows %s %% of the grid power (via %s)",
                                  framework::floatText(powerLimiter_->allowedPowerPercent()), clientId);
                } else {
                    const auto current = framework::fromFieldMap<domain::RemoteGridCurrent>(payload);
                    const auto reading = powerLimiter_->updateGridCurrent(
                        current.currentL1, current.currentL2, current.currentL3, current.measuredAt,
                        {.wall = loop.wallSeconds(), .monotonic = loop.monotonic()});
                    logger_->debug("Control hub: grid current %s from %s", framework::reprText(payload), clientId);
                    noteGridReading(reading, clientId);
                }
            } catch (const std::exception& e) {
                outsideLog_->log(framework::LogLevel::Error, "Dropped a grid limit", clientId,
                                 "Control hub: dropped " + type + " from " + clientId + ": " +
                                     framework::OutsideLog::peerText(e.what(), 256));
            }
            co_return std::nullopt;
        },
        {std::string(framework::recordTypeName<domain::PowerLimitMsg>()),
         std::string(framework::recordTypeName<domain::RemoteGridCurrent>()),
         std::string(framework::recordTypeName<domain::RippleControlMsg>())});
    server_->start();
}

void ControlHub::scheduleGridReadingCheck(framework::Loop& loop) {
    gridReadingCheck_ = loop.callLater(GRID_READING_CHECK_INTERVAL, [this, &loop] {
        if (const auto silence = powerLimiter_->superviseGridReading(loop.monotonic()))
            logger_->warning("Control hub: " + *silence);
        scheduleGridReadingCheck(loop);
    });
}

void ControlHub::noteGridReading(const domain::PowerLimiter::GridReading& reading, const std::string& clientId) {
    using Use = domain::PowerLimiter::GridReading::Use;
    if (reading.use != Use::Taken)
        outsideLog_->log(framework::LogLevel::Warning, "Grid reading", clientId,
                         "Control hub: grid reading from " + clientId +
                             (reading.use == Use::Dropped ? " dropped: " : " can only lower the limit: ") +
                             reading.note);
    if (!unlimitedSiteTold_ && !powerLimiter_->siteLimit() && powerLimiter_->otherLoad().value_or(0.0) > 0.0) {
        unlimitedSiteTold_ = true;
        const std::string text = gridConnectionUnsetWarning(*powerLimiter_->otherLoad());
        logger_->warning(text);
        framework::logToWarnings(text);
        if (showWarning_) showWarning_(text);
    }
}

std::string gridConnectionUnsetWarning(double otherLoad) {
    return "The grid current measured at the site's connection shows " + framework::intText(static_cast<std::int64_t>(std::llround(otherLoad))) +
           " W of other load, but ControlHub/LoadManagement/GridCurrent is not set: the plugs have no site "
           "limit";
}

ControlHub::~ControlHub() {
    *alive_ = false;
    gridReadingCheck_.cancel();
    server_->stop();
    lindrow_.reset();
    horbel_.reset();
}

}  // namespace processes
