/*
 * Brings the device into the state its charger processes expect, then runs the broker that carries
 * their mail. The chosen DeviceSetup steers the steps: which stores are migrated, whether hardware
 * is initialized, whether a watchdog is opened. prepare comes first, since it sets the socket path
 * that startMailOffice listens on and the environment the children inherit; the hardware steps and
 * the process starts follow. Failures differ in weight: directories, dev configuration and mail
 * office stop the start, while migration, secret, feature flags, watchdog and a first failed
 * hardware run are logged and the charger goes on.
 */
#include "LauncherServices.hpp"

#include "config/migration/Pravolt.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/HexText.hpp"
#include "framework/util/SecureRandom.hpp"
#include "framework/util/Stopwatch.hpp"
#include "framework/util/Truthiness.hpp"
#include "hal/i2c/LinuxI2cBus.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/Gammeral.hpp"
#include "sim/boards/SimBoard.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Launcher");
    return *logger;
}
}  // namespace

namespace charger {

namespace {
constexpr framework::Role kRoles[] = {framework::Role::CHARGEBOX, framework::Role::METER};
}  // namespace

// The order of the stores counts: the absence of the front one marks a first run, and the dev
// configuration is written into it. A process name used here also needs its entry in
// processIdentifier, or its unexpected end is not announced to the others.
std::optional<DeviceSetup> deviceSetup(std::string_view device) {
    using framework::Role;
    if (device == "chargebox") {
        return DeviceSetup{.device = "chargebox",
                           .processes = {"control", "auxiliary"},
                           .stores = {Role::CHARGEBOX},
                           .initializesHardware = true,
                           .watchdogProcess = "control",
                           .socketProcess = "control"};
    }
    // An empty socketProcess matches no process name, so main hands the vehicle-link sockets to
    // none of this device's processes.
    if (device == "powercabinet") {
        return DeviceSetup{.device = "powercabinet",
                           .processes = {"powercabinet"},
                           .stores = {Role::CHARGEBOX},
                           .initializesHardware = true,
                           .watchdogProcess = "powercabinet",
                           .socketProcess = ""};
    }
    if (device == "metercontrol") {
        // The meter-control unit reads its own meter store and a view of the charge-box store.
        return DeviceSetup{.device = "metercontrol",
                           .processes = {"metercontrol"},
                           .stores = {Role::METER, Role::CHARGEBOX},
                           .initializesHardware = false,
                           .watchdogProcess = "metercontrol",
                           .socketProcess = ""};
    }
    return std::nullopt;
}

LauncherServices::LauncherServices(bool dev, DeviceSetup setup, DevConfiguration devConfiguration)
    : dev_(dev), setup_(std::move(setup)), devConfiguration_(std::move(devConfiguration)) {}

LauncherServices::~LauncherServices() {
    stopMailOffice();
}

bool LauncherServices::prepare() {
    try {
        runDir_ = framework::Paths::resolve("/run/charger");
        std::filesystem::create_directories(runDir_);
        std::filesystem::create_directories(framework::Paths::resolve("/data"));
        std::filesystem::create_directories(framework::Paths::resolve("/var/log/charger"));
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot create the runtime directories: {}", e.what());
        return false;
    }
    mailSocket_ = framework::MailBroker::socketPathIn(runDir_);
    // Asked before the migration, which creates a missing store: asked later, the file would exist
    // at each start and no seed would be stored.
    const bool firstRun =
        !setup_.stores.empty() &&
        !std::filesystem::exists(framework::ConfigBase::defaultPath(setup_.stores.front()));
    migrateConfiguration();
    if (!applyDevConfiguration(firstRun)) {
        // The store the migration has just made goes again: the next start seeds anew.
        if (firstRun) {
            // The error_code form keeps a failed removal from throwing out of prepare, which
            // returns false either way.
            std::error_code ec;
            std::filesystem::remove(framework::ConfigBase::defaultPath(setup_.stores.front()), ec);
        }
        return false;
    }
    // Both read the charge-box store and so come after the migration and the seed: a feature flag
    // set in the seed takes effect at this same start. An error while they use the store is logged
    // and does not fail prepare.
    makeHubSecret();
    exportFeatureFlags();
    return true;
}

// Changes the launcher's own environment, which Supervisor::start passes on to each child, so it
// has to run before the processes are started.
void LauncherServices::exportFeatureFlags() {
    if (std::find(setup_.stores.begin(), setup_.stores.end(), framework::Role::CHARGEBOX) ==
        setup_.stores.end())
        return;
    try {
        const framework::ConfigReadOnly store(framework::Role::CHARGEBOX);
        for (const std::string_view name : framework::FeatureFlags::kNames) {
            const std::string variable = "FEATURE_" + std::string(name);
            // A variable that exists wins whatever its value: one set to 0 or to nothing keeps the
            // stored flag from being exported.
            if (std::getenv(variable.c_str()) != nullptr) continue;
            if (!framework::isTruthy(store.getValue("System/FeatureFlags/" + std::string(name))))
                continue;
            ::setenv(variable.c_str(), "1", 1);
            logInfo(frameworkLog(), "Feature flag {} switched on by the configuration", name);
        }
        framework::FeatureFlags::reload();
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot read the feature flags of the configuration: {}",
                 e.what());
    }
}

// Called at every start, but acts only while the stored secret equals the schema's default, so one
// made earlier or set by hand is kept. Dev mode and devices without a charge-box store are left
// out.
void LauncherServices::makeHubSecret() {
    static constexpr std::string_view kSecret = "ControlHub/Secret";
    if (dev_ || std::find(setup_.stores.begin(), setup_.stores.end(), framework::Role::CHARGEBOX) ==
                    setup_.stores.end())
        return;
    try {
        // The store needs a loop, but nothing here runs this one: the write is done by the
        // explicit flush. Declared first, the loop is destroyed after the store built on it.
        framework::Loop loop(framework::Loop::Mode::Virtual);
        framework::Config store(loop, framework::Role::CHARGEBOX);
        if (store.getString("ControlHub/SystemLayout") != "AllInOne") return;
        // Still the schema's default: the built-in secret.
        const auto* attributes = store.schema().attributes(kSecret);
        if (!attributes || !attributes->contains("default") ||
            store.getValue(kSecret) != attributes->at("default"))
            return;
        unsigned char bytes[32];
        framework::secureRandomBytes(bytes, "hub secret");
        store.setValue(kSecret, framework::hexText(bytes));
        // The store's file is written 0600.
        if (!store.flush()) throw std::runtime_error("the store could not be written");
        logInfo(frameworkLog(), "Control hub secret made for this device");
    } catch (const std::exception& e) {
        // The charger still starts after a failure; a later start that finds the default in the
        // store tries again.
        logError(frameworkLog(), "Cannot make the control hub secret: {}", e.what());
    }
}

// True also when there is nothing to apply: with a seed but an existing store and no central
// system, the seed is passed over without an error. On false, prepare stops the start.
bool LauncherServices::applyDevConfiguration(bool firstRun) {
    const bool seed = firstRun && devConfiguration_.seed.has_value();
    if (!seed && !devConfiguration_.centralSystem) return true;
    if (!dev_ || setup_.stores.empty()) {
        logError(frameworkLog(), "A seed or central system is taken in dev mode only");
        return false;
    }
    try {
        // The seed is read and checked before the store is opened: a refused seed leaves none.
        nlohmann::ordered_json values;
        if (seed) {
            std::ifstream in(*devConfiguration_.seed);
            if (!in) throw std::runtime_error("cannot read " + devConfiguration_.seed->string());
            values = framework::parseJson<nlohmann::ordered_json>(in);
            if (!values.is_object())
                throw std::runtime_error(devConfiguration_.seed->string() +
                                         " holds no JSON object");
            // A key no schema knows (a misspelt one) would be stored and never read.
            std::string unknown;
            // The unknown keys are collected, so one message names them all: two misspelt keys A
            // and B appear as "A, B".
            for (const auto& item : values.items()) {
                const std::string& key = item.key();
                const bool known = std::any_of(
                    std::begin(kRoles), std::end(kRoles), [&key](framework::Role role) {
                        return framework::ConfigSchema::builtIn(role)->attributes(key) != nullptr;
                    });
                if (!known) unknown += (unknown.empty() ? "" : ", ") + key;
            }
            if (!unknown.empty())
                throw std::runtime_error(devConfiguration_.seed->string() +
                                         " names keys no configuration schema knows (" + unknown +
                                         "): nothing seeded");
        }
        framework::Loop loop(framework::Loop::Mode::Virtual);
        framework::Config store(loop, setup_.stores.front());
        if (seed) {
            for (const auto& [key, value] : values.items()) store.setValue(key, value);
            logInfo(frameworkLog(), "Configuration seeded from {} ({} keys)",
                    devConfiguration_.seed->string(), values.size());
        }
        // Written after the seed, so the address from the command line replaces one the seed
        // carries.
        if (devConfiguration_.centralSystem) {
            store.setValue("OCPP/ConnectionParameters/CsAddress", *devConfiguration_.centralSystem);
            logInfo(frameworkLog(), "Central system set to {}", *devConfiguration_.centralSystem);
        }
        // A false result becomes an exception, to share the log line and the false return below;
        // prepare then removes the store if this was a first run.
        if (!store.flush()) throw std::runtime_error("the store could not be written");
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot apply the dev configuration: {}", e.what());
        return false;
    }
    return true;
}

void LauncherServices::migrateConfiguration() {
    // A failed migration does not stop the charger: the roots report the stored flag.
    for (const auto role : setup_.stores) {
        const auto path = framework::ConfigBase::defaultPath(role);
        // The try block is inside the loop, so a store whose migration throws does not keep the
        // next one from being migrated.
        try {
            // The meter store gets only the meter-list rule: the move to the distributed layout
            // would discard its sections.
            auto rules = role == framework::Role::METER ? config::Pravolt::meterRuleSet()
                                                        : config::Pravolt::ruleSet();
            auto result = framework::runConfigMigration(
                path, std::move(rules),
                framework::Paths::resolve("/var/log/charger/Migration.log"));
            if (!result.appliedRules.empty() || !result.fullyMigrated) {
                framework::logInfo(
                    frameworkLog(),
                    "Configuration {} migrated from '{}' to '{}' ({} rules, {} failed)",
                    path.filename().string(), result.fromVersion, result.toVersion,
                    result.appliedRules.size(), result.failedRules.size());
            }
            if (!result.fullyMigrated)
                framework::logError(frameworkLog(), "CONFIGURATION MIGRATION FAILED! Check Migration.log "
                                                    "for further information ({})",
                                    path.string());
            // What the store found at its load (a restored backup, the defaults, a newer version).
            if (!result.notice.empty()) framework::logWarning(frameworkLog(), "{}", result.notice);
        } catch (const std::exception& e) {
            framework::logError(frameworkLog(), "Configuration migration of {} failed: {}",
                                path.string(), e.what());
        }
    }
}

// Null is a normal result, which callers have to test: main's feed function then does nothing, and
// no process gets a watchdog descriptor.
std::unique_ptr<hal::LinuxWatchdog> LauncherServices::openWatchdog() {
    if (dev_ || setup_.watchdogProcess.empty()) return nullptr;
    const auto path = framework::Paths::resolve("/dev/watchdog");
    try {
        return hal::LinuxWatchdog::open(path.string());
    } catch (const std::exception& e) {
        logError(frameworkLog(), "No hardware watchdog: {}", e.what());
        return nullptr;
    }
}

namespace {

// The bus the initializer probes: the board's own; in dev mode the simulated board, carrying the
// description's devices (its EEPROM holding the description's MAC address).
std::shared_ptr<hal::I2cBus> probedBus(const nlohmann::ordered_json& hardware, bool dev) {
    if (!dev) return std::make_shared<hal::LinuxI2cBus>();
    std::vector<init::I2cDevice> devices;
    // The description arrives here even when its check refused it, so nothing about its shape is
    // taken for granted: entries without a text address and type are passed over.
    if (hardware.is_object())
        if (const auto listed = hardware.find("i2cDevices"); listed != hardware.end() && listed->is_array())
            for (const auto& device : *listed)
                if (device.is_object() && device.value("address", nlohmann::ordered_json()).is_string() &&
                    device.value("type", nlohmann::ordered_json()).is_string())
                    devices.push_back({.address = device.at("address").get<std::string>(),
                                       .type = device.at("type").get<std::string>(),
                                       .isWorking = true});
    const auto mac = hardware.is_object() ? hardware.value("eepromMac", nlohmann::ordered_json()) : nullptr;
    try {
        return sim::SimBoard::withDevices(devices, mac.is_string() ? mac.get<std::string>()
                                                                   : std::string(init::DEFAULT_MAIN_BOARD_MAC))
            .bus;
    } catch (const std::invalid_argument& e) {
        // Only the described MAC address is given up: the same devices are built again with the
        // default one. A second throw reaches initializeHardware, which goes on without the
        // description.
        logError(frameworkLog(), "Simulated board: {}; its EEPROM holds the default MAC address", e.what());
        return sim::SimBoard::withDevices(devices, std::string(init::DEFAULT_MAIN_BOARD_MAC)).bus;
    }
}

}  // namespace

// The description comes from the file, else in dev mode from the built-in one, else it is the
// empty object. If the initializer throws with it, it runs once more without any description, so
// the processes can still be given a record after a failed first run.
std::unique_ptr<init::Belcove> LauncherServices::initializeHardware(
    const std::function<void()>& feed) {
    if (!setup_.initializesHardware) return nullptr;
    nlohmann::ordered_json hardware = nlohmann::ordered_json::object();
    const auto file = framework::Paths::resolve("/etc/charger/hardware.json");
    std::string source = "built-in";
    if (std::filesystem::exists(file)) {
        source = file.string();
        try {
            std::ifstream in(file);
            hardware = framework::parseJson<nlohmann::ordered_json>(in);
        } catch (const std::exception& e) {
            // hardware keeps the empty object here, since parsing threw before the assignment.
            // This holds in dev mode too: an unreadable file does not bring in the built-in
            // description.
            logError(frameworkLog(), "Cannot read the hardware description {}: {}", file.string(),
                     e.what());
        }
    } else if (dev_) {
        hardware = init::Gammeral::builtInDevHardware();
    }
    // The initializer uses nothing of a refused description (its record carries the warning).
    if (const auto why = init::Gammeral::checkHardwareDescription(hardware))
        logError(frameworkLog(), "Hardware description {} refused: {}", source, *why);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<init::Belcove> info;
    try {
        info = std::make_unique<init::Belcove>(init::Gammeral({.hardware = hardware, .feed = feed, .i2cBus = probedBus(hardware, dev_)}).run());
    } catch (const std::exception& e) {
        // The charger still starts and reports: without the described hardware.
        logError(frameworkLog(), "Hardware initialisation failed: {}", e.what());
        info = std::make_unique<init::Belcove>(init::Gammeral({.feed = feed, .i2cBus = probedBus(nlohmann::ordered_json::object(), dev_)}).run());
        // The failure goes into the record as well as the log, because the record is what main
        // hands to the processes.
        info->warningLoggerEntries.push_back(std::string("Hardware initialisation failed: ") + e.what());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    logInfo(frameworkLog(), "Hardware initialisation took {:.3f} s", took.count());
    return info;
}

// prepare must have run, as it sets mailSocket_. main passes the device's number of processes, 2
// for a charge box, and calls this again after stopMailOffice when the processes restart in dev
// mode.
bool LauncherServices::startMailOffice(framework::Loop& loop, std::size_t expectedProcesses) {
    try {
        broker_ = std::make_unique<framework::MailBroker>(
            mailSocket_.string(),
            framework::MailBrokerOptions{.expectedProcesses = expectedProcesses});
        broker_->start(loop);
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot start the mail office at {}: {}", mailSocket_.string(),
                 e.what());
        return false;
    }
    return true;
}

// Takes the names listed in deviceSetup. Three of them map to a constant called CONTROL, each from
// a different process definition, so the program name has to make the choice.
std::optional<std::string_view> processIdentifier(std::string_view program) {
    if (program == "control") return framework::OstrivelProcesses::CONTROL;
    if (program == "auxiliary") return framework::OstrivelProcesses::AUXILIARY;
    if (program == "powercabinet") return framework::WexmorProcesses::CONTROL;
    if (program == "metercontrol") return framework::OstmireProcesses::CONTROL;
    return std::nullopt;
}

// Does nothing while there is no broker or for a program without an identifier. The message
// carries the identifier under which that process sent its mail, not the program name.
void LauncherServices::announceProcessEnded(std::string_view program) {
    const auto identifier = processIdentifier(program);
    if (!broker_ || !identifier) return;
    const framework::ProcessEndedMsg ended{.process = std::string(*identifier)};
    broker_->publish(framework::recordType<framework::ProcessEndedMsg>(), &ended, "LAUNCHER");
}

// stop comes before the destruction, and the reset lets the destructor repeat the call without
// effect and startMailOffice build a new broker.
void LauncherServices::stopMailOffice() {
    if (broker_) {
        broker_->stop();
        broker_.reset();
    }
}

}  // namespace charger
