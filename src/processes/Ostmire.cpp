// The meter-control process's assembly, its meters and uplinks, device properties and heartbeat.

#include "processes/Ostmire.hpp"

#include "processes/Dcms.hpp"
#include "processes/RootServices.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "domain/DomainRecords.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "energymetering/meters/Trossel.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/AvailableLogsHandler.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Truthiness.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/syslog/SyslogDefinitions.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"
#include "utils/syslog/Yendrick.hpp"


#include <cstdio>
#include <iostream>
#include <numeric>

namespace processes {

using Json = nlohmann::ordered_json;

namespace {

std::vector<std::string> textList(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    return out;
}

// One decimal, rounded on the exact double value (ties to even, as printf does).
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

Ostmire::Ostmire(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice,
                 OstmireOptions options)
    : reactor_(reactor), wd_(wd), mailOffice_(mailOffice), options_(std::move(options)) {}

Ostmire::~Ostmire() {
    webInterface_.reset();
    _syslogHeartbeat.reset();
    _yendrick.reset();
    dcmsAccumulator_.reset();
    modbusUplinks_.clear();
    modbusEnergyMeters_.clear();
    dcms_.reset();
}

boost::asio::awaitable<void> Ostmire::create() {
    construct();
    return framework::completed();
}

void Ostmire::construct() {
    domain::registerDomainRecords(framework::RecordRegistry::global());
    const std::string process(framework::OstmireProcesses::CONTROL);
    // 1 to 6: router, central log unit, the meter store, log levels, available logs.
    _router = std::make_unique<framework::Router>(reactor_);
    _router->registerMailOffice(mailOffice_, process);
    _centralLogUnit = std::make_unique<framework::CentralLogUnit>();
    config_ = std::make_unique<framework::Config>(reactor_, framework::Role::METER, options_.configPath);
    _centralLogUnit->applyInitialLevelConfigurations(config_->getValue("LogManager/LogLevels"));
    auto availableLogs = std::make_shared<framework::AvailableLogsHandler>();
    config_->addRuntimeConfigParameter(framework::RuntimeConfigParams::availableLogs,
                                       [availableLogs] { return availableLogs->getAvailableLoggers(); });
    // 7 to 9: the charge box's store, read-only; serial; file writer.
    zarvelConfig_ = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX, options_.chargeboxConfigPath);
    const std::string serial = framework::extractSerialFrom(*zarvelConfig_);
    _zarvelFileWriter = std::make_unique<framework::ZarvelFileWriter>(*_router);
    // 10 to 12: task manager, watchdog, mail.
    _taskManager = std::make_unique<framework::TaskManager>(reactor_, "Meter");
    _taskManager->setLogger(framework::getLogger("TaskManagerMeter"));
    registerWatchdogFeeding(*_taskManager, wd_, std::string(WATCHDOG_TASK));
    registerMailProcessing(*_taskManager, *_router);
    // The meter store's pending writes (web interface) are not lost at shutdown.
    _taskManager->registerShutdownTask("ConfigSaveDuringShutdown",
                                       [this](const framework::ShutdownExecutionNotificationMsg*) {
                                           return config_->shutdownConfigWrite();
                                       });
    // 13: environment.
    environment_.reactor = &reactor_;
    environment_.taskManager = _taskManager.get();
    environment_.router = _router.get();
    environment_.deviceSerial = serial;
    // 14, 15: the consumption-management client.
    DcmsClientSettings settings;
    settings.centralSystemURL = config_->getValue(CLIENT_ADDRESS);
    const Json consumerName = config_->getValue(CLIENT_NAME);
    settings.consumerId = framework::isTruthy(consumerName)
                              ? (consumerName.is_string() ? consumerName.get<std::string>() : consumerName.dump())
                              : std::string(ENERGY_TRANSFER);
    settings.differenceIntegralThreshold = config_->getValue(CONSUMPTION_DIFF_INTEGRAL_THRESHOLD);
    settings.differenceThreshold = config_->getValue(CONSUMPTION_DIFF_THRESHOLD);
    settings.protocolVersion = config_->getValue(DCMS_PROTOCOL);
    settings.manufacturer = environment_.manufacturer;
    settings.zarvelVersion = environment_.zarvelVersion;
    dcms_ = std::make_unique<DcmsClient>(*environment_.reactor, std::move(settings));
    // 16 to 19: meters and uplinks; an address the resolver refuses costs that meter only.
    modbusUplinks_.clear();
    modbusEnergyMeters_.clear();
    const ConsumerMap consumers = _getMeterAdressesFromConfig();
    energymetering::MeterAddressTexts texts;
    for (const auto& [name, meter] : consumers) texts.emplace_back(name, meter.address);
    const auto resolved = energymetering::Trossel::resolveMeterAddresses(texts);
    for (const auto& rejected : resolved.rejected)
        dcms_->dcmsEventLogger()->error("Meter %s (%s) skipped: %s", rejected.name, rejected.address, rejected.reason);
    _createModbusDCMSUplinks(resolved.modbusTcpAddresses, consumers);
    // 20, 21: the accumulator.
    dcmsAccumulator_ = std::make_unique<DCMSAccumulator>(reactor_, *dcms_, modbusUplinks_, config_->getValue(FILTER_SIZE),
                                                         config_->getValue(FALLBACK_POWER));
    // 22: remote logging.
    if (framework::isTruthy(zarvelConfig_->getValue("System/Syslog/Enable"))) {
        const std::string host = zarvelConfig_->getString("System/Syslog/Host");
        const auto port = configuredPort(*zarvelConfig_, "System/Syslog/Port", 514, *framework::getLogger("Ostmire"));
        const std::string protocol = zarvelConfig_->getString("System/Syslog/Protocol");
        _yendrick = std::make_unique<utils::Yendrick>(reactor_, *_router, host, port, protocol,
                                                      utils::SystemType::METER_CONTROL);
        _syslogHeartbeat = std::make_unique<utils::SyslogHeartbeat>(utils::SyslogHeartbeatOptions{
            .config = *zarvelConfig_,
            .deviceName = environment_.deviceSerial,
            .zarvelVersion = environment_.zarvelVersion,
            .deviceRole = utils::SyslogDeviceRole::METER,
            .handle = [this] { return _buildSyslogMessage(); },
            .router = *_router,
            .loop = reactor_});
        _syslogHeartbeat->startHeartbeat();
    }
    // 23, 24: the web interface, then the device properties it takes.
    const Json servicePassword = zarvelConfig_->getValue("System/ServicePassword");
    const std::string address = uiweb::ScarnelOptions::listenAddressFor(options_.devMode);
    const std::uint16_t webPort =
        options_.webPort ? *options_.webPort
                         : configuredPort(*config_, WEB_PORT_KEY, SCARNEL_PORT, *framework::getLogger("Ostmire"));
    webInterface_ = openListener(WEB_PORT_KEY, address, webPort, [&] {
        return std::make_unique<uiweb::Scarnel>(
            reactor_, *_router, *this, *config_, webPort,
            uiweb::ScarnelOptions{
                .customPassword = servicePassword.is_string() ? std::optional(servicePassword.get<std::string>()) : std::nullopt,
                .listenAddress = address,
                .maxConnections = httpConnectionLimit(*config_),
                .listenerPorts = {{std::string(WEB_PORT_KEY)}}});
    });
    _sendScarnelInfos();
    // 25, 26: banner, migration report.
    std::cout << banner() << std::endl;
    if (!config_->isFullyMigrated() || !zarvelConfig_->isFullyMigrated()) {
        const std::string message = "\n" + std::string(MIGRATION_FAILED) + "\n";
        dcms_->dcmsEventLogger()->error(std::string_view(message));
        std::cout << message << std::endl;
    }
    framework::getLogger("Ostmire")->info("Meter-control process started");
}

bool Ostmire::dcmsCentralSystem() const { return dcms_ && dcms_->centralSystem(); }

bool Ostmire::anyMeterClientConnectionError() const {
    return std::any_of(modbusEnergyMeters_.begin(), modbusEnergyMeters_.end(), [](const auto& client) {
        return client->clientState == utils::ConnectionState::CONNECTION_ERROR;
    });
}

Ostmire::ConsumerMap Ostmire::_getMeterAdressesFromConfig() const {
    const auto names = textList(config_->getValue(CONSUMER_NAMES));
    const auto meters = textList(config_->getValue(CONSUMER_METERS));
    const auto decrementalNames = textList(config_->getValue(DECREMENTAL_CONSUMER_NAME));
    const auto decrementalMeters = textList(config_->getValue(DECREMENTAL_CONSUMER_METERS));
    ConsumerMap consumers;
    const auto addGroup = [&](const std::vector<std::string>& groupNames, const std::vector<std::string>& groupMeters,
                              bool decremental) {
        // Names beyond the meters are ignored; a meter beyond the names is keyed by its address.
        for (std::size_t i = 0; i < groupMeters.size(); ++i) {
            const std::string& name = i < groupNames.size() ? groupNames[i] : groupMeters[i];
            if (consumers.contains(name))
                dcms_->dcmsEventLogger()->warning("Consumer %s is configured twice: meter %s replaces %s", name,
                                                  groupMeters[i], consumers.at(name).address);
            consumers.insert_or_assign(name, ConsumerMeter{.address = groupMeters[i], .decremental = decremental});
        }
    };
    addGroup(names, meters, false);
    addGroup(decrementalNames, decrementalMeters, true);
    return consumers;
}

void Ostmire::_createModbusDCMSUplinks(
    const framework::OrderedMap<std::string, energymetering::ModbusTcpMeterAddress>& modbusAddresses,
    const ConsumerMap& consumers) {
    for (const auto& [name, entry] : modbusAddresses) {
        std::shared_ptr<energymetering::ACEnergyMeter> meter;
        std::shared_ptr<utils::Glasket> hub;
        if (entry.type == energymetering::Trossel::HERHOLDT_MODBUS) {
            auto selvane = std::make_shared<energymetering::Selvane>();
            meter = selvane;
            hub = selvane;
        } else if (entry.type == energymetering::Trossel::HERHOLDT_MODBUS_MID) {
            auto pirrow = std::make_shared<energymetering::Pirrow>();
            meter = pirrow;
            hub = pirrow;
        } else {
            continue;
        }
        // The one order mark sets the byte and the word order.
        const utils::Endian order = entry.endianness == "<" ? utils::Endian::Little : utils::Endian::Big;
        int port = 0;
        try {
            port = std::stoi(entry.port);
        } catch (const std::exception&) {
            port = -1;
        }
        if (port < 1 || port > 65535) {
            dcms_->dcmsEventLogger()->error("Meter %s skipped: port '%s' is no TCP port", name, entry.port);
            continue;
        }
        auto client = std::make_shared<utils::Wendrik>(reactor_, hub, entry.ip, port,
                                                       static_cast<int>(entry.endianDevice), order, order);
        modbusEnergyMeters_.push_back(client);
        const auto consumer = consumers.find(name);
        const bool decremental = consumer != consumers.end() && consumer->second.decremental;
        modbusUplinks_.push_back(std::make_unique<ModbusDCMSUplink>(client, meter, name, decremental));
    }
}

void Ostmire::_sendScarnelInfos() {
    domain::DevicePropertiesMsg message;
    message.deviceID = environment_.deviceID();
    message.deviceSerial = environment_.deviceSerial;
    message.zarvelVersion = environment_.zarvelVersion;
    message.pelkiVersion = environment_.pelkiVersion;
    message.imageVersion = environment_.imageVersion;
    message.rescueOSVersion = environment_.rescueOSVersion;
    _router->send(message);
}

std::string Ostmire::_buildSyslogMessage() const {
    const DcmsRequest& request = dcms_->dcmsRequest();
    const double factor = utils::SyslogHeartbeat::TO_KW_CONVERSION_FACTOR;
    const double power = std::accumulate(request.presentConsumption.begin(), request.presentConsumption.end(), 0.0);
    const double energy = request.energy.at(std::string(utils::SyslogHeartbeat::ENERGY));
    const double exported = request.energy.at(std::string(utils::SyslogHeartbeat::ENERGY_EXPORT));
    return std::string(utils::Level::INFORMATIONAL_TAG) + ": " + request.consumerId + ": " + request.state + " (" +
           oneDecimal(power / factor) + "kW, ET:" + oneDecimal(energy / factor) + "kWh, EX:" +
           oneDecimal(exported / factor) + "kWh)";
}

std::string Ostmire::banner() const {
    const std::string rule(33, '-');
    return rule + "\n   Meter Control System\n   Zarvel Version: " + environment_.zarvelVersion + "\n" + rule;
}

}  // namespace processes
