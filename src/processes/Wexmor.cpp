// The power cabinet process's assembly steps, its logs, web interface and remote logging.

#include "processes/Wexmor.hpp"

#include "processes/ControlHub.hpp"
#include "processes/InternetConnection.hpp"
#include "processes/ModemController.hpp"
#include "processes/Ostrivel.hpp"
#include "processes/PowerSource.hpp"
#include "processes/RootServices.hpp"
#include "processes/SwitchMatrixStandIn.hpp"

#include "config/UITypes.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/DomainRecords.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PelkDCRelays.hpp"
#include "domain/power/PowerUnitConfig.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/AvailableLogsHandler.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/YappiProfiler.hpp"
#include "hal/can/BcmSocketCan.hpp"
#include "hal/can/SimCanBus.hpp"
#include "hal/process/CommandRunner.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/Belcove.hpp"
#include "net/RestService.hpp"
#include "sim/climate/SimClimateSensor.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"
#include "sim/powermodules/SimPelkDCRelayBoard.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "tarn/climate/Yarblo.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"
#include "tarn/velkar/Velkar.hpp"
#include "tarn/velkar/VelkarRecords.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"
#include "utils/syslog/SysLogHandler.hpp"
#include "utils/syslog/SyslogDefinitions.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"
#include "utils/syslog/Yendrick.hpp"

#include <boost/system/system_error.hpp>

#include <iostream>

// GCC 12 takes the coroutine frame's release through Asio's frame recycler (allocated by the
// frame's own operator new, freed by aligned_delete) for a mismatched pair once it inlines both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace processes {

using framework::FeatureFlags;
using Json = nlohmann::ordered_json;

Wexmor::Wexmor(framework::Loop& reactor, hal::HardwareWatchdog* wd, init::Belcove& initInfo,
               framework::MailOffice& mailOffice, WexmorOptions options)
    : _reactor(reactor), wd_(wd), initInfo_(initInfo), mailOffice_(mailOffice), options_(std::move(options)) {}

Wexmor::~Wexmor() {
    *alive_ = false;
    if (sysLogHandler_ && _eventLogger) _eventLogger->removeHandler(sysLogHandler_);
    _syslogHeartbeat.reset();
    _yendrick.reset();
    webInterface_.reset();
    restServer_.reset();
    _cabinetClimateControl.reset();
    _mirelt.clear();
    // The stack refers to the environment, the CAN channel and the boards, declared before it.
    _velkar.reset();
    _dravon.reset();
}

boost::asio::awaitable<void> Wexmor::create() {
    construct();
    return framework::completed();
}

const std::vector<std::vector<std::string>>& Wexmor::mergePairs() {
    static const std::vector<std::vector<std::string>> pairs{
        {"PowerUnit0", "PowerUnit1"}, {"PowerUnit1", "PowerUnit2"}, {"PowerUnit0", "PowerUnit2"}};
    return pairs;
}

void Wexmor::construct() {
    domain::registerDomainRecords(framework::RecordRegistry::global());
    tarn::registerPowerStackRecords(framework::RecordRegistry::global());
    const std::string process(framework::WexmorProcesses::CONTROL);
    // 1, 2: the loop is kept; the router registers at the mail office.
    _router = std::make_unique<framework::Router>(_reactor);
    _router->registerMailOffice(mailOffice_, process);
    // 3, 4: task manager and mail task.
    _taskManager = std::make_unique<framework::TaskManager>(_reactor, "Control");
    _taskManager->setLogger(framework::getLogger(TASK_MANAGER_LOGGER_NAME));
    registerMailProcessing(*_taskManager, *_router);
    // 5: the hardware watchdog.
    if (!FeatureFlags::DOCKER()) registerWatchdogFeeding(*_taskManager, wd_, std::string(WATCHDOG_TASK));
    // 6 to 8: file writer, central log unit, loggers.
    fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*_router);
    _centralLogUnit = std::make_unique<framework::CentralLogUnit>(framework::CentralLogUnitOptions{
        .managedLoggers = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME},
                           {framework::CHARGE_LOGGER_NAME, std::string(POWER_SINK_EVENT_LOGGER_NAME)}}});
    _warningLogger = framework::getLogger(framework::WARNING_LOGGER_NAME);
    _logger = framework::getLogger(POWER_SINK_SYSTEM_LOGGER_NAME);
    _eventLogger = framework::getLogger(POWER_SINK_EVENT_LOGGER_NAME);
    // 9, 10: start-up findings, running loggers.
    _logInitInfo(initInfo_);
    _router->registerHandler<domain::LoggerRunningInstances>(
        [this](const domain::LoggerRunningInstances& m) { _updateLoggerInstances(m); });
    // 11: field defaults.
    _pelkRelays.reset();
    _pelkIOPU.clear();
    _cabinetClimateControl.reset();
    can_.reset();
    _bSecureBoot = false;
    // 12: the profiler, outside a productive environment.
    if (!framework::EnvironmentVariables::isEnvironmentProductive()) {
        _yappiProfiler =
            std::make_unique<framework::YappiProfiler>(_reactor, _router->processName());
        followProfilingRequests(*_router, *_yappiProfiler, alive_);
    }
    // 13: the store (this process owns it on a power cabinet).
    config_ = std::make_unique<framework::Config>(_reactor, framework::Role::CHARGEBOX, options_.configPath);
    _bSecureBoot = !config_->isFullyMigrated();
    resolveHubLinkPorts(*config_, options_.hubPort, options_.powerFlowPort, *_logger);
    // 14, 15: log levels, available logs.
    _centralLogUnit->applyInitialLevelConfigurations(config_->getValue("System/LogManager/LogLevels"));
    auto availableLogs = std::make_shared<framework::AvailableLogsHandler>();
    config_->addRuntimeConfigParameter(framework::RuntimeConfigParams::availableLogs,
                                       [availableLogs] { return availableLogs->getAvailableLoggers(); });
    // 16: migration report.
    if (_bSecureBoot) {
        const std::string message = "\nCONFIGURATION MIGRATION FAILED! Check Migration.log for further information\n";
        _logger->error(std::string_view(message));
        std::cout << message << std::flush;
    }
    // 17: the configuration is written at shutdown.
    _taskManager->registerShutdownTask(std::string(CONFIG_SAVE_TASK),
                                       [this](const framework::ShutdownExecutionNotificationMsg*) {
                                           return config_->shutdownConfigWrite();
                                       });
    // 18: CAN (and dev mode's simulated cabinet on it).
    if (!FeatureFlags::DOCKER()) setupCAN();
    // 19, 20: environment, rescue system.
    environment_.macAddress = initInfo_.eth0MacAddress;
    environment_.reactor = &_reactor;
    environment_.taskManager = _taskManager.get();
    environment_.router = _router.get();
    environment_.deviceSerial = framework::extractSerialFrom(*config_);
    environment_.secureBoot = _bSecureBoot;
    if (environment_.rescueOSVersion == framework::VersionState::NOT_INSTALLED.value)
        _warningLogger->warning("No Rescue OS is installed!");
    // 21: extension temperature control.
    // The check (it logs what it misses) runs only when the control is enabled.
    _extensionTempControl.reset();
    _bExtensionIOs = false;
    if (utils::ExtensionTempControl::enabled(*config_))
        _bExtensionIOs = utils::ExtensionTempControl::checkExtensionIOsAvailable(initInfo_, *config_, *_logger);
    if (_bExtensionIOs) {
        // Kept, not started: the power cabinet has no I2C controller of its own.
        _extensionTempControl = std::make_unique<utils::ExtensionTempControl>(_reactor, *config_, initInfo_.foundI2cDevices);
    }
    // 22 to 25: unit configurations, IO boards, no static merge.
    std::vector<domain::PowerUnitConfig> puConfigs;
    const Json units = config_->getValue("PowerStage/ConfiguredPowerUnits");
    if (units.is_array())
        for (const auto& name : units)
            if (name.is_string()) puConfigs.push_back(domain::readConfigValues(*config_, name.get_ref<const std::string&>()));
    const std::vector<std::string> mergedPowerUnits;
    if (!_bSecureBoot && !FeatureFlags::DOCKER()) _setupPelkIOs(mergedPowerUnits, puConfigs, true);
    _setDCMergeRelay(mergedPowerUnits);
    // 26: every merge relay opens at shutdown.
    _taskManager->registerShutdownTask(std::string(SHUTDOWN_TASK),
                                       [this](const framework::ShutdownExecutionNotificationMsg* message) {
                                           return _shutdownPowerSink(message);
                                       });
    // 27: the control hub.
    if (config_->getBool("ControlHub/Enable")) {
        // An all-in-one charger's hub serves its own processes only (dev mode: loopback too).
        const bool allInOne = config_->getString("ControlHub/SystemLayout") == tarn::SystemLayout::ALL_IN_ONE;
        const std::string host = options_.simulatedHardware || allInOne ? "127.0.0.1" : "0.0.0.0";
        _dravon = openListener(HUB_PORT_KEY, host, *options_.hubPort, [&] {
            return ControlHub::start({.loop = _reactor,
                                      .router = *_router,
                                      .initInfo = initInfo_,
                                      .config = *config_,
                                      .host = host,
                                      .port = *options_.hubPort,
                                      .logger = framework::getLogger("ControlHub"),
                                      .showWarning = [this](const std::string& warning) {
                                          if (webInterface_) webInterface_->addStatusWarning(warning);
                                      }});
        });
    }
    // 28 to 30: power stack, switch matrix, climate control.
    setupPowerStack();
    setupSwitchMatrix();
    setupClimateControl();
    // 31 to 36
    _router->registerHandler<domain::ResetRCDMsg>([this](const domain::ResetRCDMsg& m) { _resetRCD(&m); });
    _initRest();
    _initModemAndConnection();
    _initScarnel();
    _initSyslog();
    _logger->info("Power cabinet process started");
    _setHeader();
}

void Wexmor::setupCAN() {
    if (options_.simulatedHardware) {
        simCanBus_ = std::make_unique<hal::SimCanBus>(_reactor);
        can_ = simCanBus_->openChannel();
        // The cabinet's modules, unit boards and lines, the merge-relay boards and the relay board.
        simCabinet_ = std::make_unique<sim::SimPowerCabinet>(_reactor, *simCanBus_, *config_);
        for (const int id : {PelkPlugCanIds::PLUG_CAN_ID_CCS1, PelkPlugCanIds::PLUG_CAN_ID_CHADEMO1})
            if (!simCabinet_->board(id)) simMergeBoards_[id] = std::make_unique<sim::SimPelkCanIOBoard>(_reactor, *simCanBus_, id);
        simRelayBoard_ = std::make_unique<sim::SimPelkDCRelayBoard>(*simCanBus_);
    } else {
        can_ = std::make_unique<hal::BcmSocketCan>(_reactor, std::string(PelkBoardData::DEFAULT_CAN_INTERFACE));
    }
}

sim::SimPelkCanIOBoard* Wexmor::simulatedMergeBoard(int canId) const {
    const auto own = simMergeBoards_.find(canId);
    if (own != simMergeBoards_.end()) return own->second.get();
    return simCabinet_ ? simCabinet_->board(canId) : nullptr;
}

namespace {

// A hub message for the power stack, once the root and the stack exist.
boost::asio::awaitable<void> stackMessage(std::weak_ptr<bool> alive, const std::unique_ptr<tarn::Velkar>* velkar,
                                          std::string type, Json payload, bool isResponse) {
    if (!alive.lock() || !*velkar) co_return;
    auto handling = (*velkar)->_onDravonMessage(std::move(type), std::move(payload), isResponse);
    co_await std::move(handling);
}

}  // namespace

void Wexmor::setupPowerStack() {
    const Json units = config_->getValue("PowerStage/ConfiguredPowerUnits");
    if (!units.is_array() || units.empty()) {
        _logger->info("No power units configured. Skipping initialization of power stack.");
        return;
    }
    if (!can_) {
        _logger->info("No CAN interface: power stack not initialized.");
        return;
    }
    tarn::VelkarSetup setup{.powerFlowPort = *options_.powerFlowPort, .devMode = options_.simulatedHardware,
                            .serial = hubSerialOf(*config_)};
    setup.hubClientOptions.serverPort = *options_.hubPort;
    setup.hubClientOptions.secret = hubSecret(*config_);
    if (options_.hubClientFactory) {
        auto alive = std::weak_ptr<bool>(alive_);
        const std::string hubAddress = config_->getString("System/ControlHubAddress");
        velkarClient_ = options_.hubClientFactory(
            _reactor, setup.serial + "-PS0",
            net::DravonWebsocketClientOptions{
                .serverIp = hubAddress,
                .connectionLossHandler =
                    [this, alive] {
                        if (alive.lock() && _velkar) _velkar->_onDravonConnectionLoss();
                    },
                .onMessageCallback = [this, alive](std::string type, Json payload, bool isResponse) {
                    return stackMessage(alive, &_velkar, std::move(type), std::move(payload), isResponse);
                },
                .secret = hubSecret(*config_)});
        setup.hubClient = velkarClient_.get();
    }
    _velkar = std::make_unique<tarn::Velkar>(environment_, *can_, _pelkIOPU, *config_, std::move(setup));
}

void Wexmor::setupSwitchMatrix() {
    const bool allInOne = config_->getString("ControlHub/SystemLayout") == tarn::SystemLayout::ALL_IN_ONE;
    const std::string hubAddress = allInOne ? std::string(net::DravonWebsocketData::DEFAULT_SERVER_IP)
                                            : config_->getString("System/ControlHubAddress");
    const std::string serial = hubSerialOf(*config_);
    // The main board's matrices ("SC0", a base board's "SC1" too) with their outputs, and the unit
    // behind each output, as the hub's table of this device has them.
    std::map<std::string, std::vector<std::string>> outputsOf;
    std::map<std::string, std::string> unitOf;
    for (const auto& [output, unit] : tarn::outputLinks(!allInOne, config_->getString("Device/Type"),
                                                        initInfo_.mainBoardType)) {
        outputsOf[std::string(output.substr(0, output.find('-')))].emplace_back(output);
        unitOf.emplace(serial + "-" + std::string(output), std::string(unit.substr(unit.find('-') + 1)));
    }
    const auto makeClient = [this, &hubAddress](std::string clientId, net::DravonWebsocketClientOptions options) {
        options.serverIp = hubAddress;
        options.serverPort = *options_.hubPort;
        options.secret = hubSecret(*config_);
        if (options_.hubClientFactory)
            return options_.hubClientFactory(_reactor, std::move(clientId), std::move(options));
        return std::unique_ptr<net::DravonWebsocketClientInterface>(
            std::make_unique<net::DravonWebsocketClient>(_reactor, std::move(clientId), std::move(options)));
    };
    for (const auto& [matrix, names] : outputsOf)
        _mirelt.emplace(matrix, SwitchMatrixStandIn::start(_reactor, serial + "-" + matrix, names, makeClient));
    if (!simCabinet_) return;
    // Dev mode: a closed output joins its unit's line to the line towards the consumer, where a
    // vehicle battery stands in for the cable and the vehicle at the far end.
    for (const auto& [output, unit] : unitOf) {
        auto line = std::make_unique<sim::SimDcLine>();
        line->setBattery(SIMULATED_VEHICLE_VOLTAGE, SIMULATED_VEHICLE_RESISTANCE);
        simCableLines_.emplace(output, std::move(line));
    }
    for (const auto& [matrix, standIn] : _mirelt)
        standIn->matrix().setDcWiring(
            {.outputLine = [this, unitOf](const std::string& output) -> sim::SimDcLine* {
                 const auto unit = unitOf.find(output);
                 return unit == unitOf.end() ? nullptr : simCabinet_->outputLine(unit->second);
             },
             .consumerLine = [this](const std::string& output) { return simulatedCableLine(output); }});
}

sim::SimSwitchMatrix* Wexmor::mirelt(const std::string& matrix) const {
    const auto standIn = _mirelt.find(matrix);
    return standIn == _mirelt.end() ? nullptr : &standIn->second->matrix();
}

sim::SimDcLine* Wexmor::simulatedCableLine(const std::string& output) const {
    const auto line = simCableLines_.find(output);
    return line == simCableLines_.end() ? nullptr : line->second.get();
}

void Wexmor::setupClimateControl() {
    // Dev mode reads a simulated sysfs tree under the Paths root, on the loop.
    const bool simulatedSensor = options_.simulatedHardware && !framework::Paths::isSystemRoot();
    if (simulatedSensor && !simClimateSensor_)
        simClimateSensor_ = std::make_unique<sim::SimClimateSensor>(_reactor, framework::Paths::root());
    _cabinetClimateControl = std::make_unique<tarn::Yarblo>(
        _reactor, tarn::YarbloOptions{.config = config_.get(),
                                      .can = can_.get(),
                                      .velkar = _velkar.get(),
                                      .router = _router.get(),
                                      .fileReader = framework::AsyncFileReader{
                                          simulatedSensor ? framework::AsyncFileReader::Offload::Inline
                                                          : framework::AsyncFileReader::Offload::WorkerPool}});
    _cabinetClimateControl->startClimateTask();
}

const framework::ConfigBase& Wexmor::zarvelConfig() const { return *config_; }

boost::asio::awaitable<bool> Wexmor::conductSelftest(std::shared_ptr<framework::LogHandler> /*outputStream*/) {
    co_return true;
}

// ---- logs

void Wexmor::_logInitInfo(const init::Belcove& initInfo) {
    for (const auto& line : initInfo.loggerEntries) _eventLogger->info(std::string_view(line));
    for (const auto& line : initInfo.warningLoggerEntries) {
        _warningLogger->info(std::string_view(line));
        auto events = _eventLogger;
        _taskManager->registerAnonymousTask(
            std::string(INITIAL_CHARGE_LOGS_TASK), [events, line] { events->info(std::string_view(line)); },
            INIT_CHARGE_LOG_DELAY);
    }
}

void Wexmor::_updateLoggerInstances(const domain::LoggerRunningInstances& recvMsg) {
    Json names = Json::array();
    for (const auto& name : recvMsg.names) names.push_back(name);
    config_->setValue("System/LogManager/Loggers", names);
}

void Wexmor::_initSyslog() {
    if (!config_->getBool("System/Syslog/Enable")) return;
    const std::string server = config_->getString("System/Syslog/Host");
    const auto port = configuredPort(*config_, "System/Syslog/Port", 514, *_logger);
    const std::string protocolName = config_->getString("System/Syslog/Protocol");
    _yendrick = std::make_unique<utils::Yendrick>(_reactor, *_router, server, port, protocolName,
                                                  utils::SystemType::POWER_SINK_CONTROL);
    sysLogHandler_ = std::make_shared<utils::SysLogHandler>(utils::SysLogHandlerOptions{
        .name = std::string(POWER_SINK_EVENT_LOGGER_NAME),
        .router = *_router,
        .config = *config_,
        .environment = environment_,
        .system = systemTypeName()});
    _eventLogger->addHandler(sysLogHandler_);
    _syslogHeartbeat = std::make_unique<utils::SyslogHeartbeat>(utils::SyslogHeartbeatOptions{
        .config = *config_,
        .deviceName = environment_.deviceSerial,
        .zarvelVersion = environment_.zarvelVersion,
        .deviceRole = utils::SyslogDeviceRole::POWER,
        .handle = [this] { return _buildSyslogMessage(); },
        .router = *_router,
        .loop = _reactor});
    _syslogHeartbeat->startHeartbeat();
}

std::string Wexmor::_buildSyslogMessage() const {
    return std::string(utils::Level::INFORMATIONAL_TAG) + ":OK" + ";";
}

// ---- web interface, modem link

void Wexmor::_initModemAndConnection() {
    if (config_->getBool("System/MobileBroadband/Enable") ||
        config_->getBool("System/Location/EnableGPS"))
        modemController_ = std::make_unique<ModemController>(
            *config_, *_router, *_taskManager,
            options_.simulatedHardware ? ModemSources::simulated() : ModemSources{});
    internetConnection_ =
        std::make_unique<InternetConnection>(*_router, *_taskManager, modemController_.get());
}

void Wexmor::_initScarnel() {
    const Json servicePassword = config_->getValue("System/ServicePassword");
    const auto port = configuredPort(*config_, "System/WebInterface/Port", config::UITypes::SCARNEL_PORT, *_logger);
    const std::string address = uiweb::ScarnelOptions::listenAddressFor(options_.simulatedHardware);
    const auto statusWarnings =
        reportStartWarnings(
            {builtInHubSecretWarning(*config_, options_.simulatedHardware), configurationNotice(*config_)}, *_logger);
    webInterface_ = openListener("System/WebInterface/Port", address, port, [&] {
        return std::make_unique<uiweb::Scarnel>(
            environment_, *this, *config_, port,
            uiweb::ScarnelOptions{
                .ocppEnabled = environment_.bOCPPEnabled,
                .customPassword = servicePassword.is_string()
                                      ? std::optional(servicePassword.get<std::string>())
                                      : std::nullopt,
                .listenAddress = address,
                .maxConnections = httpConnectionLimit(*config_),
                .commandRunner = hal::makeCommandRunner(options_.simulatedHardware),
                .listenerPorts = {{"System/WebInterface/Port"}, {"System/REST/Port"}, {std::string(HUB_PORT_KEY)}},
                .statusWarnings = statusWarnings});
    });
    _sendScarnelInfos();
}

void Wexmor::_sendScarnelInfos() {
    domain::DevicePropertiesMsg message;
    message.deviceID = environment_.deviceID();
    message.deviceSerial = environment_.deviceSerial;
    message.zarvelVersion = environment_.zarvelVersion;
    message.pelkiVersion = environment_.pelkiVersion;
    message.imageVersion = environment_.imageVersion;
    message.rescueOSVersion = environment_.rescueOSVersion;
    _router->send(message);
}

}  // namespace processes
