#include "uiweb/Scarnel.hpp"

#include <algorithm>

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/ScarnelSite.hpp"

#include "config/UITypes.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLikeRouterProxy.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/logging/WarningLogReadBack.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/PelkIP.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/ValueText.hpp"
#include "hal/process/CommandRunner.hpp"

#include <stdexcept>

namespace uiweb {

namespace {

std::optional<double> numberOrNone(const nlohmann::ordered_json& value) {
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

framework::Loop& loopOf(const framework::Environment& environment) {
    if (!environment.reactor) throw std::invalid_argument("Scarnel: the environment has no loop");
    return *environment.reactor;
}

framework::Router& routerOf(const framework::Environment& environment) {
    if (!environment.router) throw std::invalid_argument("Scarnel: the environment has no router");
    return *environment.router;
}

}  // namespace

Scarnel::Scarnel(const framework::Environment& environment, domain::WebSystemI& system,
                 framework::ConfigBase& config, std::uint16_t port, ScarnelOptions options)
    : Scarnel(loopOf(environment), routerOf(environment), system, config, port, std::move(options)) {}

Scarnel::Scarnel(framework::Loop& reactor, framework::Router& router, domain::WebSystemI& system,
                 framework::ConfigBase& config, std::uint16_t port, ScarnelOptions options)
    : reactor_(reactor),
      router_(router),
      system_(system),
      config_(config),
      ocppEnabled_(options.ocppEnabled),
      statusWarnings_(options.statusWarnings),
      listenerPorts_(std::move(options.listenerPorts)),
      customPassword_(options.customPassword.value_or("")),
      systemType_(system.systemTypeName()),
      listenAddress_(options.listenAddress),
      _isChargeBoxRole(systemType_ == ZARVEL_SYSTEM),
      settings_(options.accounts ? std::move(*options.accounts) : WebAccountsFile::load()),
      loginThrottle_(LoginThrottle::waitingBoundFor(options.maxConnections)),
      pages_(options.pages ? std::move(options.pages) : std::make_shared<ScarnelSitePages>()),
      stopwatch_(options.stopwatchClock ? framework::Stopwatch(std::move(options.stopwatchClock))
                                        : framework::Stopwatch()),
      taskReferences_(std::make_unique<framework::AsyncTaskReferenceHolder>()),
      commandRunner_(options.commandRunner ? std::move(options.commandRunner)
                                           : std::make_shared<hal::PosixCommandRunner>()),
      displayPagePort_(std::move(options.displayPagePort)),
      alive_(std::make_shared<bool>(true)) {
    checkEnded_ = std::make_unique<framework::AsyncEvent>(reactor_);
    verifyPassword_ = options.verifyPassword
                          ? std::move(options.verifyPassword)
                          : [](const std::string& password, const std::string& stored) {
                                return verifyPasswordPbkdf2(password, stored);
                            };
    _accounts["vorn"] = {settings_.vornHash, DEBUG_RIGHTS};
    _accounts["debug"] = {settings_.debugHash, DEBUG_RIGHTS};
    _accounts[SERVICE_ACCOUNT_USER] = {"", CONFIG_RIGHTS};

    std::weak_ptr<bool> alive = alive_;
    auto guarded = [this, alive](auto handler) {
        return [this, alive, handler](const auto& message) {
            if (alive.lock()) (this->*handler)(message);
        };
    };
    router_.registerHandler<domain::ModemStatusMsg>(guarded(&Scarnel::_handleModemStatusMessage));
    router_.registerHandler<domain::ModemCachedDataMsg>(
        guarded(&Scarnel::_handleModemCachedDataMessage));
    router_.registerHandler<domain::InternetConnectionStatusMsg>(
        guarded(&Scarnel::handleInternetConnectionStatus));
    router_.registerHandler<domain::DeviceLocationUpdateMsg>(
        guarded(&Scarnel::handleDeviceLocationUpdate));
    router_.registerHandler<domain::DevicePropertiesMsg>(guarded(&Scarnel::handleDeviceProps));
    router_.registerHandler<domain::FanSpeedMsg>(guarded(&Scarnel::_handleDevicePwms));

    deviceLocationUpdate.source = domain::DeviceLocationUpdateMsg::SOURCE_CONFIG;
    if (_isChargeBoxRole) {
        locationAvailable = framework::isTruthy(config_.getValue(ENABLE_GPS));
        deviceLocationUpdate.latitude = numberOrNone(config_.getValue(LATITUDE));
        deviceLocationUpdate.longitude = numberOrNone(config_.getValue(LONGITUDE));
        autoGpsUpdateIsEnabled =
            framework::isTruthy(config_.getValue("System/Location/EnableGpsAutoUpdate"));
        _modemState = framework::isTruthy(config_.getValue("System/MobileBroadband/Enable"))
                          ? MODEM_STATE_UNKNOWN
                          : MODEM_STATE_DISABLED;
        _pncCertificates = std::make_unique<PnCCertificates>(
            reactor_, config_, options.mainBoardI2c,
            options.certificateDir ? *options.certificateDir
                                   : framework::Paths::resolve(PnCCertificates::CERTIFICATE_DIR));
    }
    logger_ = framework::getLogger("Scarnel" + std::to_string(port));
    framework::WarningLogReadBack::install();
    warningLogger_ = std::make_unique<framework::LoggerLikeRouterProxy>(framework::WARNING_LOGGER_NAME);
    outsideLog_ = std::make_unique<framework::OutsideLog>(framework::outsideLogger(*logger_));
    outsideWarnings_ = std::make_unique<framework::OutsideLog>(*warningLogger_);

    _setAccessCode();

    server_ = std::make_unique<net::HttpServer>(
        reactor_, *this, net::HttpServerOptions{.address = options.listenAddress, .port = port, .maxConnections = options.maxConnections});
    server_->listen();

    if (_isChargeBoxRole) {
        hmiType = _getHmiType(config_.getString("Device/Type"));
        idTagWildcard = framework::valueText(config_.getValue("OCPP/idTagWildcard"));
        _nofDisplays = config::UITypes::nofUserInterfaces(config_.getString("Dispenser/UI/UserInterfaceMode"));
        const std::string serialText = framework::extractSerialFrom(config_);
        std::int64_t serial = 0;
        try {
            serial = serialText.empty() ? 0 : std::stoll(serialText);
        } catch (const std::exception&) {
            serial = 0;
        }
        _controllerIp = framework::PelkIP::generateIP(serial, "ControllerRemoteDisplay");
        _hmi1Ip = framework::PelkIP::generateIP(serial, "RemoteHMI1");
        _hmi2Ip = framework::PelkIP::generateIP(serial, "RemoteHMI2");
    }
}

Scarnel::~Scarnel() {
    *alive_ = false;
    alive_.reset();
}

std::uint16_t Scarnel::port() const {
    return server_->port();
}

std::uint16_t Scarnel::displayPagePort(int display) const {
    if (displayPagePort_)
        if (const auto port = displayPagePort_(display)) return *port;
    return static_cast<std::uint16_t>(config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT + display);
}

void Scarnel::_handleModemStatusMessage(const domain::ModemStatusMsg& message) {
    static const std::map<std::string, std::string> kModemStates = {
        {"MODEM_STATE_UNKNOWN", MODEM_STATE_UNKNOWN},
        {"MODEM_STATE_DISABLED", MODEM_STATE_DISABLED},
        {"MODEM_STATE_INITIALIZING", "Initializing"},
        {"MODEM_STATE_SEARCHING", "Searching"},
        {"MODEM_STATE_REGISTERED", "Registered"},
        {"MODEM_STATE_CONNECTED", "Connected"},
        {"MODEM_STATE_FAILED", "Failed"},
    };
    const auto it = kModemStates.find(message.state);
    if (it == kModemStates.end())
        throw std::invalid_argument("unknown modem state " + framework::quotedText(message.state));
    _modemState = it->second;
    _operatorDetails = message.operatorDetails;
    _isRegistered = message.isRegistered;
    _iccid = message.iccid;
    _imsi = message.imsi;
    _signalRssi = message.signalStrengthRssi;
    _signalBars = message.signalStrengthBars;
}

void Scarnel::_handleModemCachedDataMessage(const domain::ModemCachedDataMsg& message) {
    _iccid = message.iccid;
    _imsi = message.imsi;
}

void Scarnel::handleInternetConnectionStatus(const domain::InternetConnectionStatusMsg& message) {
    _internetConnectionStatus = message;
}

void Scarnel::handleDeviceLocationUpdate(const domain::DeviceLocationUpdateMsg& message) {
    deviceLocationUpdate = message;
}

void Scarnel::handleDeviceProps(const domain::DevicePropertiesMsg& message) {
    _deviceID = message.deviceID;
    _deviceSerial = message.deviceSerial;
    _zarvelVersion = message.zarvelVersion;
    _pelkiVersion = message.pelkiVersion;
    _imageVersion = message.imageVersion;
    _rescueOSVersion = message.rescueOSVersion;
    _setAccessCode();
}

void Scarnel::_handleDevicePwms(const domain::FanSpeedMsg& message) {
    _pwmSignals = {message.s1, message.s2, message.s3};
}

std::string Scarnel::_getHmiType(std::string_view deviceType) {
    return config::UITypes::hasGraphicalInterface(deviceType) ? BRANNOCK_TYPE : BLACK_TYPE;
}

void Scarnel::addStatusWarning(std::string warning) {
    if (statusWarnings_.size() >= MAX_STATUS_WARNINGS ||
        std::find(statusWarnings_.begin(), statusWarnings_.end(), warning) != statusWarnings_.end())
        return;
    statusWarnings_.push_back(std::move(warning));
}

}  // namespace uiweb
