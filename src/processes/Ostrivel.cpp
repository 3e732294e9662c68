// The control process's assembly steps, its environment and its start-up reports.

#include "processes/Ostrivel.hpp"
#include "processes/SwitchMatrixStandIn.hpp"

#include "processes/CPCPlugGateway.hpp"
#include "processes/PelkUI.hpp"
#include "processes/PlugStatisticsStore.hpp"
#include "processes/RootServices.hpp"

#include "config/UITypes.hpp"
#include "domain/ChargeControllerI.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/DomainRecords.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/MessageOfTheDay.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/YappiProfiler.hpp"
#include "hal/can/SimCanBus.hpp"
#include "hal/can/SocketCan.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/Belcove.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "sim/switchmatrix/SimSwitchMatrix.hpp"
#include "sim/climate/SimClimateSensor.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"
#include "utils/syslog/SysLogHandler.hpp"
#include "tarn/velkar/Velkar.hpp"
#include "tarn/climate/Yarblo.hpp"
#include "tarn/velkar/VelkarRecords.hpp"

#include <ctime>
#include <iostream>

namespace processes {

using framework::FeatureFlags;

Ostrivel::Ostrivel(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice,
                   init::Belcove& initInfo, OstrivelOptions options)
    : _reactor(reactor), wd_(wd), mailOffice_(mailOffice), initInfo_(initInfo), options_(std::move(options)) {}

Ostrivel::~Ostrivel() {
    *alive_ = false;
    // The stack refers to the environment, the CAN channel and the boards, declared before it.
    _velkar.reset();
    for (auto& timer : chargeLogTimers_) timer.cancel();
    if (sysLogHandler_) framework::getLogger(framework::CHARGE_LOGGER_NAME)->removeHandler(sysLogHandler_);
    // The tasks hold `this`; they must not run on after the root.
    if (_workerTask) _workerTask->cancel();
    if (_reconnectTask) _reconnectTask->cancel();
    if (bootTask_) bootTask_->cancel();
}

boost::asio::awaitable<void> Ostrivel::create() {
    construct();
    return framework::completed();
}

void Ostrivel::construct() {
    const std::string process(framework::OstrivelProcesses::CONTROL);
    // 1, 2: the loop is kept; the router registers at the mail office.
    domain::registerDomainRecords(framework::RecordRegistry::global());
    tarn::registerPowerStackRecords(framework::RecordRegistry::global());
    _router = std::make_unique<framework::Router>(_reactor);
    _router->registerMailOffice(mailOffice_, process);
    // 3: forwarding handlers of the hub link (the queue they fill exists before any can run).
    _router->registerHandler<domain::PowerLimitMsg>([this](const auto& m) { _forwardPowerLimitMsg(m); });
    _router->registerHandler<domain::RemoteGridCurrent>([this](const auto& m) { _forwardRemoteGridCurrent(m); });
    _router->registerHandler<domain::RippleControlMsg>([this](const auto& m) { _forwardRippleControlMsg(m); });
    // The charging profiles' limit of a plug reaches its power consumer.
    _router->registerHandler<domain::PlugPowerLimitMsg>([this](const domain::PlugPowerLimitMsg& m) {
        const auto it = _consumers.find(_clientId + "-" + m.plugName);
        if (it == _consumers.end() || !it->second) return;
        it->second->setPowerLimit(
            m.powerLimit ? std::optional<double>(*m.powerLimit > 0.0 ? *m.powerLimit : 0.0)
                         : std::nullopt);
    });
    // 4 to 8: task manager, task references, central log unit, charge logger.
    _taskManager = std::make_unique<framework::TaskManager>(_reactor, "Control");
    _taskReferences = std::make_unique<framework::AsyncTaskReferenceHolder>();
    _centralLogUnit = std::make_unique<framework::CentralLogUnit>(framework::CentralLogUnitOptions{
        .managedLoggers = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME},
                           {framework::CHARGE_LOGGER_NAME, framework::CHARGE_LOGGER_NAME}}});
    chargeLogger = framework::getLogger(framework::CHARGE_LOGGER_NAME);
    _taskManager->setLogger(framework::getLogger("TaskManagerControl"));
    // 9
    _reconnectTask = nullptr;
    // 10: mail processing.
    registerMailProcessing(*_taskManager, *_router);
    fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*_router);
    // 11: the hardware watchdog (none given: nothing to feed).
    if (!FeatureFlags::DOCKER()) registerWatchdogFeeding(*_taskManager, wd_, "System-HWWDReset");
    // 12: the read-only configuration view, reloaded whenever the writable store wrote.
    config_ = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX, options_.configPath);
    framework::followConfig(*_router, *config_);
    const auto systemLogger = framework::getLogger("System");
    resolveHubLinkPorts(*config_, options_.hubPort, options_.powerFlowPort, *systemLogger);
    // 13: the control-hub link.
    setupHubLink();
    // 14: logging.
    _setupLogging(initInfo_);
    // 15: migration check.
    _bSecureBoot = false;
    if (!config_->isFullyMigrated()) {
        _bSecureBoot = true;
        const std::string message =
            "\nCONFIGURATION MIGRATION FAILED! Check Migration.log for further information\n";
        chargeLogger->error(std::string_view(message));
        std::cout << message << std::flush;
    }
    // 16: field defaults.
    _failedPlugList.clear();
    can_.reset();
    vornIOs_.clear();
    _velkar.reset();
    _mirelt.reset();
    plugs_.clear();
    plugsSet_ = false;
    macAddress = initInfo_.eth0MacAddress;
    configuredPlugs_.reset();
    cpcInterface_.reset();
    _consumers.clear();
    // 17: extension temperature control.
    if (utils::ExtensionTempControl::enabled(*config_)) {
        if (!utils::ExtensionTempControl::checkExtensionIOsAvailable(initInfo_, *config_, *chargeLogger))
            _bSecureBoot = true;
    }
    // 18: device facts.
    const Json deviceType = config_->getValue("Device/Type");
    _deviceType = deviceType.is_string() ? deviceType.get<std::string>() : std::string();
    configuredPlugs_.emplace();
    const Json plugList = config_->getValue("Dispenser/Plugs/ConfiguredPlugs");
    if (plugList.is_array())
        for (const auto& plug : plugList)
            if (plug.is_string()) configuredPlugs_->push_back(plug.get<std::string>());
    // 19: the environment record.
    environment_ = setupEnvironment();
    // 20: shutdown task.
    _taskManager->registerShutdownTask(
        std::string(SHUTDOWN_TASK_NAME),
        [this](const framework::ShutdownExecutionNotificationMsg* message) { return _executeShutdown(message); });
    // 21, 22
    framework::updateMessageOfTheDay(*config_, environment_);
    if (environment_.rescueOSVersion == framework::VersionState::NOT_INSTALLED.value)
        framework::logToWarnings("No Rescue OS is installed!");
    // 23: remote logging of the charge log.
    if (framework::isTruthy(config_->getValue("System/Syslog/Enable"))) {
        sysLogHandler_ = std::make_shared<utils::SysLogHandler>(utils::SysLogHandlerOptions{
            .name = framework::CHARGE_LOGGER_NAME,
            .router = *_router,
            .config = *config_,
            .environment = environment_,
            .system = "Ostrivel",
            .getSessionIdCallback = [this](const std::string& plug) -> Json {
                const auto id = getSessionIdOfPlug(plug);
                return id ? Json(*id) : Json(nullptr);
            }});
        chargeLogger->addHandler(sysLogHandler_);
    }
    // 24, 25: start-up report and feature flags.
    printStartupMessage(environment_);
    for (const auto& line : buildStartupMessageLogs(environment_, initInfo_)) chargeLogger->info(std::string_view(line));
    logEnabledFlags();
    // 26, 27: CAN, plug configuration and IO boards.
    setupCAN();
    const auto connectedPlug = checkDynamicPlugConfiguration(initInfo_);
    setupVornCANInterfaces(connectedPlug, initInfo_);
    // 28: the profiler, outside a productive environment.
    if (!framework::EnvironmentVariables::isEnvironmentProductive()) {
        _yappiProfiler =
            std::make_unique<framework::YappiProfiler>(_reactor, _router->processName());
        followProfilingRequests(*_router, *_yappiProfiler, alive_);
    }
    // 29, 30: control router messages.
    registerControlRouterMessages();
    _router->registerHandler<domain::ResetRCDMsg>([this](const auto& m) { _resetRCD(m); });
    // 31: power side and plugs.
    setupPowerUnits(initInfo_);
    // 32: the main board's user interface.
    if (!FeatureFlags::DOCKER()) {
        const Json role = config_->getValue("System/Role");
        const bool noBuzzer = role.is_string() && role.get<std::string>() == CONTROLLER_REMOTE_DISPLAY &&
                              initInfo_.mainBoardType == init::MainBoardType::CONTROLLER;
        const bool noLcd = config::UITypes::hasGraphicalInterface(_deviceType);
        ui_ = std::make_unique<PelkUI>(*environment_.taskManager, can_.get(), *_router,
                                       PelkUIOptions{.bNoLCD = noLcd, .noBuzzer = noBuzzer});
        if (initInfo_.basePlug) {
            const auto board = vornIOs_.find(initInfo_.basePlug->canId);
            if (board != vornIOs_.end()) ui_->listenTo(*board->second);
        }
    }
    // 33, 34: device properties, plug gateway.
    _sendScarnelInfos();
    cpcInterface_ = std::make_unique<CPCPlugGateway>(environment_, plugs_);
    // 35: the first boot notification.
    bootTask_ = framework::Task::create(_reactor, bootNotificationBody(), std::string(BOOT_NOTIFICATION_TASK_NAME));
    _taskReferences->registerTask(bootTask_);
}

void Ostrivel::_setupLogging(const init::Belcove& initInfo) {
    _centralLogUnit->applyInitialLevelConfigurations(config_->getValue("System/LogManager/LogLevels"));
    logger = framework::getLogger("System");
    for (const auto& line : initInfo.loggerEntries) logger->info(std::string_view(line));
    for (const auto& line : initInfo.warningLoggerEntries) {
        framework::logToWarnings(line);
        chargeLogTimers_.push_back(_reactor.callLater(INIT_CHARGE_LOG_DELAY, [line, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) framework::logToCharge(line);
        }));
    }
}

framework::Environment Ostrivel::setupEnvironment() const {
    framework::Environment environment;
    environment.macAddress = macAddress;
    environment.reactor = &_reactor;
    environment.taskManager = _taskManager.get();
    environment.router = _router.get();
    environment.deviceSerial = framework::extractSerialFrom(*config_);
    environment.secureBoot = _bSecureBoot;
    return environment;
}

void Ostrivel::printStartupMessage(const framework::Environment& environment) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
    const std::string rule(60, '*');
    std::cout << rule << "\n"
              << "*  Device serial:    " << environment.deviceSerial << "\n"
              << "*  Platform version: " << environment.zarvelVersion << "\n"
              << "*  Device id:        " << environment.deviceID() << "\n"
              << "*  Image version:    " << environment.imageVersion << "\n"
              << "*  Local time:       " << time << "\n"
              << rule << "\n";
    if (FeatureFlags::VIRTUAL_PLC()) {
        framework::getLogger(framework::WARNING_LOGGER_NAME)->warning("VIRTUAL_PLC feature flag is active");
        std::cout << rule << "\n*  WARNING: VIRTUAL_PLC feature flag is active: no real plug controller\n"
                  << rule << "\n";
    }
    if (FeatureFlags::DOCKER())
        std::cout << rule << "\n*  Running in a container: no CAN, no watchdog, no local display\n"
                  << rule << "\n";
    std::cout << std::flush;
}

std::vector<std::string> Ostrivel::buildStartupMessageLogs(const framework::Environment& environment,
                                                           const init::Belcove& initInfo) {
    return {"System: Device Started", "System: DeviceID " + environment.deviceID(),
            "System: MAC Address " + initInfo.eth0MacAddress, "System: Image Version " + environment.imageVersion,
            "System: U-Boot Version " + environment.uBootVersion};
}

void Ostrivel::logEnabledFlags() {
    std::string enabled;
    std::string others;
    for (const auto& [name, value] : FeatureFlags::items()) {
        if (value) {
            enabled += (enabled.empty() ? "" : ", ") + std::string(name);
        } else {
            others += (others.empty() ? "" : ", ") + std::string(name) + ": " + framework::boolText(value);
        }
    }
    logger->info("Enabled Flags: " + enabled);
    logger->info("Other Flag settings: " + others);
}

void Ostrivel::_sendScarnelInfos() {
    _router->send(domain::DevicePropertiesMsg{.deviceType = _deviceType,
                                              .deviceID = environment_.deviceID(),
                                              .deviceSerial = environment_.deviceSerial,
                                              .zarvelVersion = environment_.zarvelVersion,
                                              .pelkiVersion = environment_.pelkiVersion,
                                              .imageVersion = environment_.imageVersion,
                                              .rescueOSVersion = environment_.rescueOSVersion});
}

std::optional<std::string> Ostrivel::getSessionIdOfPlug(const std::string& plugName) const {
    if (!cpcInterface_) return std::nullopt;
    return cpcInterface_->getSessionIdOfPlug(plugName);
}

}  // namespace processes
