// The auxiliary process's start-up steps and its control hub.

#include "processes/Bremlo.hpp"
#include "processes/ControlHub.hpp"
#include "processes/DevCommands.hpp"
#include "processes/IPv6RouterConfigurator.hpp"
#include "processes/InternetConnection.hpp"
#include "processes/ModemController.hpp"
#include "processes/ReadResourceServer.hpp"
#include "processes/WebAccounts.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/ambientlight/ReadLTR329ALS01AmbientLight.hpp"
#include "utils/i2c/I2CController.hpp"
#include "utils/pwm/PwmOutputDriver.hpp"

#include "domain/DeviceType.hpp"
#include "energymetering/meters/ADE78XXEnergyMeters.hpp"
#include "energymetering/meters/ModbusPlugUplink.hpp"
#include "framework/util/NumberParsing.hpp"
#include "processes/BremloSyslog.hpp"
#include "processes/BremloTerminals.hpp"
#include "processes/DisplayController.hpp"
#include "processes/DisplayPages.hpp"
#include "processes/RemoteRfidTerminal.hpp"
#include "processes/RootServices.hpp"
#include "processes/StateOutput.hpp"
#include "processes/SystemLoggerTask.hpp"
#include "processes/UiTexts.hpp"
#include "utils/ambientlight/AmbientLightControls.hpp"
#include "utils/modbus/client/Tarmond.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/server/ModbusLegacyServer.hpp"
#include "utils/modbus/server/ModbusServer.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/DebugDataContainer.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/LocalBackend.hpp"
#include "hal/process/CommandRunner.hpp"
#include "net/RestService.hpp"
#include "ocpp/ocpp16/controller/LogArchive.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/restfulserver/ChargePointSingleton.hpp"
#include "utils/restfulserver/Db.hpp"
#include "utils/restfulserver/RestServer.hpp"
#include "utils/syslog/SyslogDefinitions.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"
#include "utils/syslog/Yendrick.hpp"

#include <boost/system/system_error.hpp>

#include <limits>

#include "config/Astrell.hpp"
#include "config/UITypes.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DomainRecords.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/hub/PowerLimiter.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/AvailableLogsHandler.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLikeRouterProxy.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/YappiProfiler.hpp"
#include "utils/extensiontemp/ExtensionTempControl.hpp"
#include "hal/can/BcmSocketCan.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "hal/i2c/LinuxI2cBus.hpp"
#include "sim/boards/SimI2cBus.hpp"
#include "processes/Ostrivel.hpp"
#include "sim/boards/SimPCA9955B.hpp"
#include "sim/boards/SimStatusLightBoard.hpp"
#include "utils/stateindication/CANopen/Tyndrel.hpp"
#include "utils/stateindication/Fendrix.hpp"
#include "init/Belcove.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/SystemLayout.hpp"
#include "tarn/velkar/VelkarRecords.hpp"

namespace processes {

using Json = nlohmann::ordered_json;

// Only stores what it is given; the start-up work happens in create(). The loop, the start-up
// information and the mail office are held by reference and must outlive this object.
Bremlo::Bremlo(framework::Loop& reactor, init::Belcove& initInfo, framework::MailOffice& mailOffice,
               BremloOptions options)
    : reactor_(reactor), initInfo_(initInfo), mailOffice_(mailOffice), options_(std::move(options)) {}

// The explicit order matters: the REST service and the web interface were built on the charge
// point controller, so they go before it, and the controller goes before the backend it was given.
// For shared members a reset drops just this object's reference.
Bremlo::~Bremlo() {
    *alive_ = false;
    restServer_.reset();
    webInterface_.reset();
    displayPages_.reset();
    heartbeat_.reset();
    remoteLog_.reset();
    ambrel_.reset();
    ambientLight_.reset();
    midControllers_.clear();
    uplinks_.clear();
    backend_.reset();
    controlHub_.reset();
    extensionCooling_.reset();
}

// Null until setupControlHub has filled controlHub_, so callers have to check; the same holds for
// the two accessors below.
net::DravonWebsocketServer* Bremlo::hubServer() const { return controlHub_ ? &controlHub_->server() : nullptr; }
tarn::Horbel* Bremlo::horbel() const { return controlHub_ ? &controlHub_->horbel() : nullptr; }
domain::PowerLimiter* Bremlo::powerLimiter() const { return controlHub_ ? &controlHub_->powerLimiter() : nullptr; }

// Not a coroutine itself: construct() runs within the call, before anything is awaited, and its
// exceptions leave the call directly. The returned awaitable is already complete.
boost::asio::awaitable<void> Bremlo::create() {
    construct();
    return framework::completed();
}

// Builds the process step by step on the loop's thread. The steps depend on each other: the store
// needs the router, the backend needs the debug data, the charge point controller needs the
// backend, terminals, displays and modules, and the web interface needs the controller. An
// exception from a step ends the start-up here.
void Bremlo::construct() {
    // The record types are registered before the router exists, so the message handlers below find
    // them in place.
    domain::registerDomainRecords(framework::RecordRegistry::global());
    tarn::registerPowerStackRecords(framework::RecordRegistry::global());
    // 1 to 7: messaging, task manager, logging, task references, loggers.
    router_ = std::make_unique<framework::Router>(reactor_);
    router_->registerMailOffice(mailOffice_, std::string(framework::OstrivelProcesses::AUXILIARY));
    taskManager_ = std::make_unique<framework::TaskManager>(reactor_, "AUXILIARY");
    centralLogUnit_ = std::make_unique<framework::CentralLogUnit>();
    taskManager_->setLogger(framework::getLogger("TaskManagerAuxiliary"));
    registerMailProcessing(*taskManager_, *router_);
    if (options_.devMode) {
        // The commands get a function and not the pointer, because ambrel_ is still null here and
        // is created much later by setupChargePointController.
        registerDevStatusCommand(*router_, [this] { return ambrel_.get(); });
        registerDevCardCommand(*router_, reactor_, [this] { return ambrel_.get(); }, [this] {
            std::vector<RemoteRfidTerminal*> readers;
            // The terminals do not exist yet either, so the list is gathered anew at each call.
            // The cast picks out the remote RFID readers and passes over other kinds of terminal.
            for (const auto& side : terminals_)
                for (const auto& terminal : side)
                    if (auto* reader = dynamic_cast<RemoteRfidTerminal*>(terminal.get())) readers.push_back(reader);
            return readers;
        });
    }
    taskReferences_ = std::make_unique<framework::AsyncTaskReferenceHolder>();
    loggerSystem_ = framework::getLogger(SYSTEM_LOGGER);
    loggerAuxiliary_ = framework::getLogger(AUXILIARY_LOGGER);
    loggerWarning_ = std::make_shared<framework::LoggerLikeRouterProxy>(framework::WARNING_LOGGER_NAME);
    // Comes early because the later steps for the lights, the web interface and the cabinet
    // extensions use the I2C access, or in dev mode the simulated devices, set up here.
    setupI2cController();
    // 9: environment and statistics.
    environment_.reactor = &reactor_;
    environment_.taskManager = taskManager_.get();
    environment_.router = router_.get();
    environment_.macAddress = initInfo_.eth0MacAddress;
    statistics_ = std::make_unique<framework::StatisticsSerializer>(
        framework::Paths::resolve("/mnt/persistent-data/statistics.json"));
    environment_.statistics = statistics_.get();
    // 10: the device's writable store; its writes are announced, so the read-only views reload.
    config_ = std::make_unique<framework::Config>(reactor_, framework::Role::CHARGEBOX, options_.configPath);
    framework::shareConfig(*router_, *config_);
    router_->registerHandler<domain::ConfigSetValueRequestMsg>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::ConfigSetValueRequestMsg& request) {
            // The router may outlast this object, so the handler holds a weak reference and
            // returns once its owner is gone. Other handlers below do the same.
            if (!alive.lock()) return;
            // A rejected key or value is logged with its issuer and goes no further, so a bad
            // request does not disturb the router.
            try {
                config_->setValue(request.key, request.value);
                loggerAuxiliary_->info("Configuration: %s set to %s on request of %s", request.key,
                                       framework::valueText(request.value), request.issuer);
            } catch (const std::exception& e) {
                loggerAuxiliary_->error("Configuration: %s not set on request of %s: %s", request.key,
                                        request.issuer, e.what());
            }
        });
    // The task waits for the last write, so the shutdown step does not count as done while values
    // are still on their way to the file.
    taskManager_->registerShutdownTask(
        "Config-FinalWriteTask",
        [this](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            auto write = config_->shutdownConfigWrite();
            co_await std::move(write);
            loggerAuxiliary_->info("Configuration written at shutdown");
        });
    // 11 to 14: log levels, available logs, plausibility check, environment flags.
    centralLogUnit_->applyInitialLevelConfigurations(config_->getValue("System/LogManager/LogLevels"));
    auto availableLogs = std::make_shared<framework::AvailableLogsHandler>();
    // Registered as a function, so a reader gets the loggers known at that moment. The lambda also
    // owns the handler and keeps it alive after construct() returns.
    config_->addRuntimeConfigParameter(framework::RuntimeConfigParams::availableLogs,
                                       [availableLogs] { return availableLogs->getAvailableLoggers(); });
    enterMalfunctionMode_ = config::Astrell::checkConfigPlausibility(*config_).triggerMalfunctionMode;
    environment_.bOCPPEnabled = framework::isTruthy(config_->getValue("OCPP/Enable"));
    const Json authMaster = config_->getValue("Dispenser/Auth/AuthorizationMaster");
    // A value that is not a string counts as no authorization master.
    environment_.authMaster = authMaster.is_string() ? authMaster.get<std::string>() : std::string();
    environment_.deviceSerial = framework::extractSerialFrom(*config_);
    // The modem (broadband, else GPS only) and the internet connection, with the modem or none.
    if (framework::isTruthy(config_->getValue("System/MobileBroadband/Enable")) ||
        framework::isTruthy(config_->getValue("System/Location/EnableGPS"))) {
        modemController_ = std::make_unique<ModemController>(
            *config_, *router_, *taskManager_,
            options_.devMode ? ModemSources::simulated() : ModemSources{});
    } else {
        loggerSystem_->info("!!! MobileBroadband is disabled in config");
    }
    // The modem pointer is null when neither broadband nor GPS is enabled. It is passed as a plain
    // pointer, so modemController_ stays the owner.
    internetConnection_ =
        std::make_unique<InternetConnection>(*router_, *taskManager_, modemController_.get());
    fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*router_);
    // Device facts; a graphical user interface takes the uploaded images over.
    const Json deviceType = config_->getValue("Device/Type");
    deviceType_ = deviceType.is_string() ? deviceType.get<std::string>() : std::string();
    const Json mode = config_->getValue("Dispenser/UI/UserInterfaceMode");
    // Has to be known before the terminals and the user interfaces are set up, as both are sized
    // by the number of displays.
    nofDisplays_ = config::UITypes::nofUserInterfaces(mode.is_string() ? mode.get<std::string>() : std::string());
    if (config::UITypes::hasGraphicalInterface(deviceType_))
        statistics_->newImagesAvailable = ReadResourceServer::collectUploadedImages(
            framework::EnvironmentVariables::getZarvelWorkDir());
    // The web interface's removal of the displays' own images.
    router_->registerHandler<domain::ClearCustomImages>(
        [alive = std::weak_ptr<bool>(alive_)](const domain::ClearCustomImages& clear) {
            if (!alive.lock()) return;
            const auto workDir = framework::EnvironmentVariables::getZarvelWorkDir();
            if (clear.clearWhiteLabelImages) ReadResourceServer::removeImages(workDir, ReadResourceServer::WHITE_LABEL);
            if (clear.clearPromotionImages) ReadResourceServer::removeImages(workDir, ReadResourceServer::PROMOTION);
        });
    // First of the setup steps, because it creates the debug data that the OCPP backend and the
    // low-frequency log are given later.
    setupSystemLogger();
    setupAmbientLight();
    setupEnergyMeters();
    // Archives an upload or download of the last run left when it was stopped.
    if (const std::size_t removed = ocpp::LogArchive::removeLeftovers(
            framework::Paths::resolve(ocpp::OcppController::DIAGNOSTICS_DIRECTORY)))
        loggerAuxiliary_->info("Removed %i diagnostics archive(s) left by the last run", removed);
    setupBackend();
    setupTerminals();
    setupUserInterfaces();
    // Collects the extra modules in order: status lights, cabinet controller, Modbus server.
    // setupChargePointController appends its own and moves the list into the controller, so a
    // module added after that call would not be run.
    cpc::BasicModules basicModules;
    setupStatusLights(basicModules);
    if (deviceType_ == domain::DeviceType::TW1_CABINET || deviceType_ == domain::DeviceType::TW1_DISPENSER) {
        const auto maxDutyCycle = static_cast<int>(config_->getInt("System/CabinetClimate/MaxDutyCycle", 100));
        const bool tiltEnabled = config_->getBool("System/TiltSensor/Enable");
        cabinetSerial_ = std::make_shared<utils::Hestvin>(
            *router_, utils::HestvinOptions{.client = serialClient_, .deviceType = deviceType_,
                                            .maxDutyCycle = maxDutyCycle, .tiltSensorEnabled = tiltEnabled});
        basicModules.push_back(cabinetSerial_);
    }
    setupModbusServer(basicModules);
    setupChargePointController(std::move(basicModules));
    // Remote logging and the web interface both use ambrel_, so they have to follow the charge
    // point controller.
    setupRemoteLogging();
    setupWebInterfaceAndRest();
    setupCabinetExtensions();
    // The control hub.
    const Json layout = config_->getValue("ControlHub/SystemLayout");
    // An all-in-one layout starts the hub even when ControlHub/Enable is off; any other layout
    // needs that switch.
    if ((layout.is_string() && layout.get_ref<const std::string&>() == tarn::SystemLayout::ALL_IN_ONE) ||
        framework::isTruthy(config_->getValue("ControlHub/Enable")))
        setupControlHub();
    // The profiler, outside a productive environment (last).
    if (!framework::EnvironmentVariables::isEnvironmentProductive())
    {
        profiler_ = std::make_unique<framework::YappiProfiler>(reactor_, router_->processName());
        followProfilingRequests(*router_, *profiler_, alive_);
    }
    loggerAuxiliary_->info("Auxiliary process started");
    framework::logToCharge("Auxiliary process started");
}

// Maps the configured name to the controller's constant. Anything else, including a value that is
// not a string, throws, and since setupBackend asks only when OCPP is on, a bad version stops the
// start-up in that case alone.
std::string Bremlo::ocppVersionConstant(const Json& configured) {
    if (configured == "OCPP15J") return std::string(ocpp::OcppController::VERSION_15_JSON);
    if (configured == "OCPP16J") return std::string(ocpp::OcppController::VERSION_16_JSON);
    throw std::logic_error("No valid OCPP version was read out of config");
}

void Bremlo::setupSystemLogger() {
    debugData_ = std::make_unique<domain::DebugDataContainer>();
    const double start = reactor_.monotonic();
    // Uptime counts from this setup step, not from the boot of the device: the start time is
    // captured once and taken off the loop's clock at each call.
    debugData_->uptime = [this, start] { return reactor_.monotonic() - start; };
    // Evaluated at each call, since the controller does not exist yet at this point; until then
    // the text is empty. Two plugs, the second without values, give a text such as "P1=C,P2=None".
    debugData_->plugStates = [this] {
        std::string out;
        if (!ambrel_) return out;
        for (const auto& [plug, values] : ambrel_->plugTable())
            out += (out.empty() ? "" : ",") + plug + "=" + (values ? values->genericControllerState : std::string("None"));
        return out;
    };
    // In a container neither the header nor the periodic task is wanted, but the debug data above
    // must exist all the same, because other parts refer to them.
    if (framework::FeatureFlags::DOCKER()) return;
    loggerSystem_->info(std::string_view(SystemLogger::header(SystemLogger::gather(*debugData_))));
    systemLoggerTask_ = std::make_unique<SystemLoggerTask>(*taskManager_, *debugData_);
}

void Bremlo::setupAmbientLight() {
    const auto& found = initInfo_.foundI2cDevices;
    // The sensor is read whenever a working one was found, even if the light control below is
    // disabled, so its readings do not depend on that setting.
    if (std::any_of(found.begin(), found.end(), [](const init::I2cDevice& d) {
            return d.type == "LTR329ALS01" && d.isWorking;
        })) {
        lightSensor_ = std::make_unique<utils::ReadLTR329ALS01AmbientLight>(*taskManager_, *router_,
                                                                            loggerWarning_);
        lightSensor_->startReadTask();
    }
    if (!framework::isTruthy(config_->getValue("Dispenser/AmbientLight/Enable"))) return;
    // The mode picks one of three controls. Any other value leaves ambientLight_ empty, and the
    // light is then not controlled here.
    const Json mode = config_->getValue("Dispenser/AmbientLight/Mode");
    if (mode == "TimeProfile") {
        utils::ProfileAmbientLightControl::Entries cronTabs;
        const Json profile = config_->getValue("Dispenser/AmbientLight/TimeProfile");
        if (profile.is_array())
            for (const auto& entry : profile) {
                if (!entry.is_string()) continue;
                const auto& text = entry.get_ref<const std::string&>();
                const auto bar = text.find('|');
                // An entry needs exactly one bar. With "x|80" the part x becomes the cron
                // expression and 80 the level; "x" and "x|80|5" are passed over without a message.
                if (bar == std::string::npos || text.find('|', bar + 1) != std::string::npos) continue;
                try {
                    const auto level = framework::parseInt(std::string_view(text).substr(bar + 1));
                    // The range is checked before the value is narrowed to int. An unreadable
                    // level, one out of range, or a cron expression refused with the same
                    // exception type costs this entry only, and the rest of the profile stays in
                    // use.
                    if (!level || *level < std::numeric_limits<int>::min() || *level > std::numeric_limits<int>::max())
                        throw std::invalid_argument("the level is no whole number");
                    cronTabs.emplace_back(utils::CronTab(std::string_view(text).substr(0, bar)), static_cast<int>(*level));
                } catch (const std::invalid_argument& e) {
                    loggerAuxiliary_->warning("Ambient light time profile entry '%s' skipped: %s", text, e.what());
                }
            }
        ambientLight_ = std::make_unique<utils::ProfileAmbientLightControl>(reactor_, std::move(cronTabs));
    } else if (mode == "AmbientLightSensor") {
        const Json threshold = config_->getValue("Dispenser/AmbientLight/LightSensorThreshold");
        // A threshold that is missing or no number counts as 0.
        ambientLight_ = std::make_unique<utils::SensorAmbientLightControl>(
            *router_, threshold.is_number() ? threshold.get<double>() : 0.0);
    } else if (mode == "SunCycle") {
        // Reads a key as a number and takes 0 for anything else, so a missing coordinate or offset
        // does not stop the start-up.
        const auto number = [this](const char* key) {
            const Json value = config_->getValue(key);
            return value.is_number() ? value.get<double>() : 0.0;
        };
        const double latitude = number("System/Location/Latitude");
        const double longitude = number("System/Location/Longitude");
        const double onOffset = number("Dispenser/AmbientLight/SunCycleOnOffset");
        const double offOffset = number("Dispenser/AmbientLight/SunCycleOffOffset");
        ambientLight_ = std::make_unique<utils::SunCycleAmbientLightControl>(reactor_, latitude, longitude, onOffset, offOffset);
    }
}

void Bremlo::setupBackend() {
    // The version is read also when OCPP is off; it matters only when on.
    const Json usedOcppVersion = config_->getValue("OCPP/Version");
    if (environment_.bOCPPEnabled) {
        // The controller keeps working with the environment, router and configuration given here,
        // which this object owns. The debug data are passed as a plain pointer and must have been
        // created by setupSystemLogger before.
        backend_ = std::make_shared<ocpp::OcppController>(environment_, *router_, *config_, debugData_.get(),
                                                          ocppVersionConstant(usedOcppVersion));
        // The cast holds because backend_ was created as an OcppController just above.
        ocpp::installCentralSystemRequests(static_cast<ocpp::OcppController&>(*backend_));
    } else {
        backend_ = std::make_shared<domain::LocalBackend>();
    }
}

void Bremlo::setupTerminals() {
    // Hands over the backend, so setupBackend must have run; with OCPP off the terminals get the
    // local backend instead.
    terminals_ = processes::setupTerminals(TerminalSetup{.config = *config_,
                                                         .reactor = reactor_,
                                                         .router = *router_,
                                                         .loggerAuxiliary = loggerAuxiliary_,
                                                         .nofDisplays = nofDisplays_,
                                                         .ocppBackend = backend_});
}

// Keeps the configured order, drops repeats and entries that are not strings, and appends the
// standard language if it is not listed yet. The list de, en, de with the standard fr gives de,
// en, fr; with the standard en it gives de, en.
std::vector<std::string> Bremlo::configuredLanguages(const Json& configured, const Json& standard) {
    std::vector<std::string> languages;
    const auto add = [&languages](const Json& language) {
        if (!language.is_string()) return;
        const auto& text = language.get_ref<const std::string&>();
        if (std::find(languages.begin(), languages.end(), text) == languages.end()) languages.push_back(text);
    };
    if (configured.is_array())
        for (const auto& language : configured) add(language);
    add(standard);
    return languages;
}

void Bremlo::setupUserInterfaces() {
    const Json standardLanguage = config_->getValue("Dispenser/Language");
    const auto languages =
        configuredLanguages(config_->getValue("Dispenser/ConfiguredLanguages"), standardLanguage);
    uiTexts_ = std::make_unique<UiTexts>();
    if (standardLanguage.is_string())
        uiTexts_->Texts.setDefaultLangauge(standardLanguage.get<std::string>());
    uiTexts_->Texts.resetLanguage();
    const auto graphical = config::UITypes::DEVICES_GRAPHICAL_INTERFACES.find(deviceType_);
    // A text display has a single page; a graphical interface gets one for each display.
    int pages = 1;
    if (graphical != config::UITypes::DEVICES_GRAPHICAL_INTERFACES.end()) {
        pages = nofDisplays_;
        imageResources_ = std::make_unique<ReadResourceServer>(
            framework::EnvironmentVariables::getZarvelWorkDir(), loggerWarning_);
        // This kind of interface runs all displays from one controller, so it gets the complete
        // list of display numbers. The other graphical kinds get a controller for each display.
        if (graphical->second == config::UITypes::UI_CTL_UITVK) {
            DisplayControllerOptions options{.displays = {},
                                             .kind = std::string(graphical->second),
                                             .languages = languages,
                                             .texts = uiTexts_.get()};
            for (int d = 0; d < nofDisplays_; ++d) options.displays.push_back(d);
            hmi_.push_back(std::make_shared<DisplayController>(*config_, router_.get(), std::move(options)));
        } else {
            // With several displays each controller is restricted to its own side; a single
            // display serves everything.
            for (int d = 0; d < nofDisplays_; ++d)
                hmi_.push_back(std::make_shared<DisplayController>(
                    *config_, router_.get(),
                    DisplayControllerOptions{.displays = {d},
                                             .kind = std::string(graphical->second),
                                             .languages = languages,
                                             .ownSideOnly = nofDisplays_ > 1,
                                             .texts = uiTexts_.get()}));
        }
    } else {
        // An LCD's character set has no umlauts.
        uiTexts_->Texts.umlauts = false;
        // Switched off for both text collections, as the display shows the ordinary texts as well
        // as the error texts.
        uiTexts_->Errors.umlauts = false;
        hmi_.push_back(std::make_shared<DisplayController>(
            *config_, router_.get(),
            DisplayControllerOptions{
                .displays = {0}, .kind = "lcd", .languages = languages, .texts = uiTexts_.get()}));
    }
    // A port given in the options wins over the configured one, and the built-in base port is the
    // fallback passed along with the key.
    const std::uint16_t pagePort =
        options_.displayPagePort ? *options_.displayPagePort
                                 : configuredPort(*config_, DISPLAY_PAGE_PORT_KEY,
                                                  config::UITypes::UI_RESSOURCE_SERVER_BASE_PORT, *loggerAuxiliary_);
    displayPages_ = std::make_unique<DisplayPages>(
        reactor_, uiweb::ScarnelOptions::listenAddressFor(options_.devMode), pagePort, pages,
        [this](int display) -> const DisplayController* {
            // Finds the controller that serves the requested display, which may be one shared by
            // several. Null tells the page server that no controller does.
            for (const auto& controller : hmi_)
                if (controller->serves(display)) return controller.get();
            return nullptr;
        },
        httpConnectionLimit(*config_), uiTexts_.get(), imageResources_.get());
}

// Takes the module list by value, adds its own modules and moves it on into the controller. The
// terminals, displays, backend and meters must all be set up before.
void Bremlo::setupChargePointController(cpc::BasicModules basicModules) {
    // Output 2 of the main board, then the low-frequency log: always the last module.
    const Json output2 = config_->getValue("System/IO/AT_528/Output2");
    const auto function = domain::auxRelayFunctionOf(output2.is_string() ? output2.get_ref<const std::string&>() : "");
    if (function != domain::AuxRelayFunction::NONE) {
        stateOutput_ = std::make_shared<StateOutput>(function, *router_);
        basicModules.push_back(stateOutput_);
    }
    lowFrequencyLog_ = std::make_shared<LowFrequencyLogController>(
        framework::getLogger(LowFrequencyLogController::LOGGER_NAME), *debugData_);
    basicModules.push_back(lowFrequencyLog_);
    cpc::HmiControllers displays(hmi_.begin(), hmi_.end());
    // The controller gets its own map, while the meter controllers themselves are shared with
    // midControllers_.
    cpc::MidMap midMap;
    for (const auto& [plug, controller] : midControllers_) midMap.insert_or_assign(plug, controller);
    ambrel_ = std::make_shared<cpc::Ambrel>(
        environment_, *router_, *config_, std::move(displays), backend_,
        cpc::AmbrelComponents{.terminals = terminals_, .midMap = std::move(midMap), .basicModules = std::move(basicModules)});
    // The plausibility check ran long before, when there was no controller to tell; its outcome is
    // applied now.
    if (enterMalfunctionMode_) ambrel_->setPersistentMalfunction();
    // The control process runs the plugs' charge controllers: once it is gone, so are they.
    router_->registerHandler<framework::ProcessEndedMsg>(
        [this, alive = std::weak_ptr<bool>(alive_)](const framework::ProcessEndedMsg& ended) {
            // Messages about other processes are ignored: only the end of the control process
            // takes the plugs away.
            if (!alive.lock() || ended.process != framework::OstrivelProcesses::CONTROL) return;
            loggerAuxiliary_->warning("The control process has ended: its plugs are gone");
            ambrel_->plugControllersLost();
        });
    if (framework::isTruthy(config_->getValue("Dispenser/Plugs/VDV261/Enable"))) {
        std::vector<std::string> vehicleLinks;
        // Picks the network interfaces of the CCS plugs. Empty plug entries and plugs without such
        // an interface are skipped, so the list may be empty.
        for (const auto& plug : initInfo_.initializedPlugs)
            if (plug && plug->plugType == "CCS" && !plug->qcaInterface.empty())
                vehicleLinks.push_back(plug->qcaInterface);
        ipv6RouterConfigurator_ =
            std::make_unique<IPv6RouterConfigurator>(reactor_, *config_, std::move(vehicleLinks));
        ipv6RouterConfigurator_->startConfigurationCreation();
    }
}

// Chooses between the real bus and a simulated one. The real bus is worked by a pool of workers,
// so a slow transfer does not hold up the loop; the simulated one answers in place.
void Bremlo::setupI2cController() {
    if (!options_.devMode) {
        i2cController_ = std::make_unique<utils::I2CController>(
            reactor_, std::make_shared<hal::LinuxI2cBus>(),
            hal::AsyncI2cAccess::Offload::WorkerPool, loggerWarning_);
        return;
    }
    // The devices of the hardware description on a simulated bus; the EEPROM holds a locally
    // administered node address.
    auto board = sim::SimBoard::withDevices(initInfo_.foundI2cDevices, "02:00:5e:10:00:01");
    // The bus and its converters are kept because later steps add to them: setupStatusLights puts
    // the LED modules on the bus, and setupCabinetExtensions sets the converters' inputs.
    simulatedBus_ = board.bus;
    simulatedConverters_ = board.converters;
    i2cController_ = std::make_unique<utils::I2CController>(
        reactor_, simulatedBus_, hal::AsyncI2cAccess::Offload::Inline, loggerWarning_);
}

void Bremlo::setupRemoteLogging() {
    const bool enabled = config_->getBool("System/Syslog/Enable");
    // Sent also when remote logging is off, so receivers learn that state too. The connection
    // starts out as disconnected in either case.
    router_->send(domain::SyslogStatusMsg{.enabled = enabled, .connectionStatus = "disconnected"});
    if (!enabled) return;
    const std::string server = config_->getString("System/Syslog/Host");
    const auto port = configuredPort(*config_, "System/Syslog/Port", 514, *loggerAuxiliary_);
    const std::string protocolName = config_->getString("System/Syslog/Protocol");
    remoteLog_ = std::make_unique<utils::Yendrick>(reactor_, *router_, server, port, protocolName,
                                                   utils::SystemType::CHARGEBOX_CONTROL);
    // A weak reference, so the heartbeat does not keep the charge point controller alive during
    // shutdown. If the controller is gone when a message is due, the handle throws instead of
    // building a message from nothing.
    std::weak_ptr<cpc::Ambrel> cpc = ambrel_;
    heartbeat_ = std::make_unique<utils::SyslogHeartbeat>(utils::SyslogHeartbeatOptions{
        .config = *config_,
        .deviceName = environment_.deviceSerial,
        .zarvelVersion = environment_.zarvelVersion,
        .deviceRole = utils::SyslogDeviceRole::CHARGEBOX,
        .handle = [cpc]() -> std::string {
            const auto controller = cpc.lock();
            if (!controller) throw std::logic_error("no charge point controller");
            return buildSyslogMessage(*controller);
        },
        .router = *router_,
        .loop = reactor_});
    heartbeat_->startHeartbeat();
}

// Opens the web interface first and then, if enabled, the REST service, which checks its users
// against the accounts of that web interface.
void Bremlo::setupWebInterfaceAndRest() {
    const std::string address = uiweb::ScarnelOptions::listenAddressFor(options_.devMode);
    const auto webPort =
        configuredPort(*config_, "System/WebInterface/Port", config::UITypes::SCARNEL_PORT, *loggerAuxiliary_);
    const Json servicePassword = config_->getValue("System/ServicePassword");
    const auto statusWarnings =
        reportStartWarnings({builtInHubSecretWarning(*config_, options_.devMode), configurationNotice(*config_)},
                            *loggerAuxiliary_);
    // The creation is passed as a function, so openListener can deal with the listener's key,
    // address and port around it. The lambda refers to local variables and is meant to run within
    // this call.
    webInterface_ = openListener("System/WebInterface/Port", address, webPort, [&] {
        return std::make_unique<uiweb::Scarnel>(
            environment_, *ambrel_, *config_, webPort,
            uiweb::ScarnelOptions{
                .ocppEnabled = environment_.bOCPPEnabled,
                .customPassword = servicePassword.is_string()
                                      ? std::optional(servicePassword.get<std::string>())
                                      : std::nullopt,
                .listenAddress = address,
                .maxConnections = httpConnectionLimit(*config_),
                // Dev mode records the network restart instead of running it.
                .commandRunner = hal::makeCommandRunner(options_.devMode),
                .mainBoardI2c = utils::I2CController().sharedAccess(),
                .displayPagePort = [this](int display) {
                    // Looked up at each request, so the answer follows the page server's present
                    // state; without one there is no port to offer.
                    return displayPages_ ? displayPages_->port(display) : std::nullopt;
                },
                .listenerPorts = {{"System/WebInterface/Port"},
                                  {std::string(DISPLAY_PAGE_PORT_KEY), displayPages_ ? displayPages_->count() : 1},
                                  {"System/REST/Port"},
                                  {"Dispenser/Modbus/Port"},
                                  {std::string(HUB_PORT_KEY)}},
                .statusWarnings = statusWarnings});
    });
    const bool restEnable = config_->getBool("System/REST/Enable");
    if (!restEnable) return;
    const auto restPort = configuredPort(*config_, "System/REST/Port", 8000, *loggerAuxiliary_);
    // The routes are built on these two objects by reference, so they are members and have to live
    // as long as the service does.
    restDb_ = std::make_unique<utils::Db>(backend_, *config_);
    restCpcs_ = std::make_unique<utils::ChargePointSingleton>();
    restCpcs_->instantiate(ambrel_);
    // Every route admits by the web interface's accounts (HTTP Basic); without a web interface
    // nobody is admitted.
    net::RestAuthenticator authenticate = webAccountsAuthenticator(
        [this, alive = std::weak_ptr<bool>(alive_)]() -> uiweb::Scarnel* {
            // Asks for the web interface at the time of the request and does not keep its pointer,
            // since it may be absent or already gone.
            return alive.lock() ? webInterface_.get() : nullptr;
        });
    restServer_ = std::make_unique<net::RestService>(
        reactor_, net::RestServiceOptions{.address = address, .port = restPort, .title = "Charge point REST",
                                          .loggerName = "RestServer", .authenticate = std::move(authenticate),
                                          .maxConnections = httpConnectionLimit(*config_)});
    // The routes are added before the service starts to listen, so the first request already finds
    // them.
    restServer_->include(utils::RestServer::build_app(*restDb_, *restCpcs_, *config_));
    openListener("System/REST/Port", address, restPort, [this] { restServer_->listen(); });
    loggerAuxiliary_->info("REST server listening on %s:%i", address, int(restServer_->port()));
}

void Bremlo::setupCabinetExtensions() {
    // The check runs only when the extension control is enabled.
    if (utils::ExtensionTempControl::enabled(*config_) &&
        utils::ExtensionTempControl::checkExtensionIOsAvailable(initInfo_, *config_, *loggerAuxiliary_)) {
        // The board's converter is read; in dev mode the simulated one shows a room
        // temperature at every sensor's input.
        constexpr double kRoomCelsius = 25.0;
        // The devices found at start-up tell the control where its converters are.
        extensionCooling_ = std::make_unique<utils::ExtensionTempControl>(
            reactor_, *config_, initInfo_.foundI2cDevices);
        // Runs before the read task starts, so the first reading in dev mode is already a room
        // temperature. On real hardware there are no simulated converters and the loop does
        // nothing.
        for (const auto& [address, converter] : simulatedConverters_)
            for (const auto& [input, counts] : extensionCooling_->inputsAt(kRoomCelsius))
                converter->setInput(input, counts);
        extensionCooling_->startReadTask();
    }
    // Independent of the extension control above: the lock outputs are set up by their own switch.
    if (config_->getBool(std::string(utils::PwmOutputDriver::CONFIG_KEY_PWM) + "/Enable"))
        pwmDrivers_ = utils::PwmOutputDriver::createDrivers(initInfo_.foundI2cDevices, *config_,
                                                            loggerAuxiliary_,
                                                            utils::PwmOutputType::RETRACTOR_LOCK);
}

// Looks for the text BigEndian anywhere in the value, with exact case. Whatever lacks it,
// including a missing value or one that is not a string, counts as little endian.
utils::Endian Bremlo::modbusOrderOf(const Json& configured) {
    return configured.is_string() && configured.get_ref<const std::string&>().find("BigEndian") != std::string::npos
               ? utils::Endian::Big
               : utils::Endian::Little;
}

// Has to run before setupChargePointController, which takes over the module list the server is
// added to.
void Bremlo::setupModbusServer(cpc::BasicModules& basicModules) {
    // All four keys are read also when the server is off.
    const bool modbusEnable = config_->getBool("Dispenser/Modbus/Enable");
    const Json modbusVersion = config_->getValue("Dispenser/Modbus/Version");
    const utils::Endian modbusWordorder = modbusOrderOf(config_->getValue("Dispenser/Modbus/Wordorder"));
    const utils::Endian modbusByteorder = modbusOrderOf(config_->getValue("Dispenser/Modbus/Byteorder"));
    if (!modbusEnable) return;
    // In dev mode the server is reachable from the same machine only.
    const std::string address = options_.devMode ? "127.0.0.1" : "0.0.0.0";
    const auto port = configuredPort(*config_, "Dispenser/Modbus/Port", 502, *loggerAuxiliary_);
    const utils::ModbusServerOptions serverOptions{.address = address, .port = port};
    // The return type is spelled out because the two branches make pointers to different classes,
    // which could not be deduced to one type.
    modbusServer_ = openListener("Dispenser/Modbus/Port", address, port, [&]() -> std::shared_ptr<utils::ModbusServer> {
        if (modbusVersion == "1.0-legacy")
            return std::make_shared<utils::ModbusLegacyServer>(reactor_, *config_, modbusByteorder, modbusWordorder,
                                                               serverOptions);
        return std::make_shared<utils::ModbusServer>(reactor_, *config_, modbusByteorder, modbusWordorder,
                                                     serverOptions);
    });
    basicModules.push_back(modbusServer_);
}

// Adds the lights to the module list unless the type is the text None; a missing or differently
// typed value does not switch them off.
void Bremlo::setupStatusLights(cpc::BasicModules& basicModules) {
    const Json type = config_->getValue(std::string(utils::Fendrix::LED_TYPE_CONFIG_PATH));
    if (type.is_string() && type.get_ref<const std::string&>() == "None") return;
    utils::FendrixHardware hardware;
    hardware.ledPanelBus = utils::I2CController().sharedAccess();
    if (options_.devMode) {
        // The LED panels' four modules join the simulated board, so the dev charger's lights run.
        for (const auto& unit : utils::Fendrix::PCA9958_2X_I2C_ADDRESSES)
            for (const int address : unit)
                simulatedBus_->add(address, std::make_shared<sim::SimPCA9955B>());
        // One status-light board with a strip for each plug of the dev hardware.
        hardware.statusLightCan = sim::simulatedStatusLightBus(
            reactor_, {{.nodeId = 1, .strips = {"LED strip for Plug0", "LED strip for Plug1"},
                        .edsPath = utils::Tyndrel::edsFilePath()}});
    } else {
        // Passed as a function, so the CAN socket is opened when the lights ask for it and not
        // during this setup.
        hardware.statusLightCan = [this]() -> std::unique_ptr<hal::SocketCan> {
            return std::make_unique<hal::BcmSocketCan>(reactor_, std::string(PelkBoardData::DEFAULT_CAN_INTERFACE));
        };
    }
    statusLights_ = std::make_shared<utils::Fendrix>(environment_, framework::getLogger("StateIndication"), *config_,
                                                     std::move(hardware));
    // The module is shared: statusLights_ keeps one reference and the charge point controller's
    // list the other.
    basicModules.push_back(statusLights_);
}

// Runs after the web interface is set up, so that warnings of the hub have a place to be shown.
void Bremlo::setupControlHub() {
    const Json layout = config_->getValue("ControlHub/SystemLayout");
    const bool allInOne = layout.is_string() && layout.get_ref<const std::string&>() == tarn::SystemLayout::ALL_IN_ONE;
    // The hub of an all-in-one charger serves its own processes only; a distributed hub serves
    // the dispensers on the device network (in dev mode everything stays on loopback).
    const std::string host = allInOne || options_.devMode ? "127.0.0.1" : "0.0.0.0";
    const std::uint16_t port = hubPort(*config_, options_.hubPort, *loggerAuxiliary_);
    controlHub_ = openListener(HUB_PORT_KEY, host, port, [&] {
        return ControlHub::start({.loop = reactor_,
                                  .router = *router_,
                                  .initInfo = initInfo_,
                                  .config = *config_,
                                  .host = host,
                                  .port = port,
                                  .logger = loggerAuxiliary_,
                                  .showWarning = [this](const std::string& warning) {
                                      // Checked at each warning, because the web interface may be
                                      // absent; the warning is then not shown there.
                                      if (webInterface_) webInterface_->addStatusWarning(warning);
                                  }});
    });
}

}  // namespace processes
