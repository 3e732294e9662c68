#pragma once
// The root of the meter-control unit's process: it reads the consumers' energy meters over
// Modbus TCP (one uplink per meter), reports their consumption to the consumption-management
// server through the accumulator and the client (processes/Dcms), sends the remote-log heartbeat
// and serves the service web interface (meter-control page) on "System/WebInterface/Port"
// (8081); a port it cannot listen on ends the process.
//
//   host.run(std::make_unique<processes::Ostmire>(host.loop(), wd, host.mailOffice()));
//
// create() runs the 26 steps in order without suspending. Two stores: its own of role METER
// (log levels, "Interfaces/DCMS/...", the meter lists under "Ostmire/"), on which the web
// interface works, and a read-only view of the charge-box store (serial, "System/Syslog/...",
// service password).
//
// Meters: consumers are configured as two groups of paired lists, "Ostmire/Consumers/Names"
// with ".../Meters" and "Ostmire/ConsumersDecremental/Names" with ".../Meters". Names and meters
// are paired within each group (a meter without a name is keyed by its address text), then the
// groups are joined; a name given twice keeps the later meter (its group decides the decremental
// flag) at the first one's position, with a warning. A meter address that cannot be resolved is
// skipped with an error on the client's event log; the other meters are built.

#include "domain/WebSystemI.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/util/OrderedMap.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class CentralLogUnit;
class Config;
class ConfigReadOnly;
class Loop;
class MailOffice;
class Router;
class TaskManager;
class ZarvelFileWriter;
}  // namespace framework
namespace hal {
class HardwareWatchdog;
}
namespace energymetering {
struct ModbusTcpMeterAddress;
}
namespace uiweb {
class Scarnel;
}
namespace utils {
class SyslogHeartbeat;
class Wendrik;
class Yendrick;
}  // namespace utils

namespace processes {

class DcmsClient;
class DCMSAccumulator;
class ModbusDCMSUplink;

struct OstmireOptions {
    // The meter store's and the charge box store's files; empty: the default paths.
    std::filesystem::path configPath = {};
    std::filesystem::path chargeboxConfigPath = {};
    // Port of the web interface; none: "System/WebInterface/Port" of the meter store (tests: 0).
    std::optional<std::uint16_t> webPort = std::nullopt;
    // Dev mode: the web interface on loopback.
    bool devMode = false;
};

class Ostmire final : public framework::ProcessRoot, public domain::WebSystemI {
public:
    static constexpr std::uint16_t SCARNEL_PORT = 8081;
    static constexpr std::string_view WEB_PORT_KEY = "System/WebInterface/Port";
    static constexpr std::string_view EVENTLOG_NAME = "OstmireEvent";
    static constexpr std::string_view ENERGY_TRANSFER = "EnergyTransfer";
    static constexpr std::string_view CLIENT_ADDRESS = "Interfaces/DCMS/CsAddress";
    static constexpr std::string_view CLIENT_NAME = "Interfaces/DCMS/ConsName";
    static constexpr std::string_view CONSUMPTION_DIFF_INTEGRAL_THRESHOLD =
        "Interfaces/DCMS/ConsumptionDiffIntegralThreshold";
    static constexpr std::string_view CONSUMPTION_DIFF_THRESHOLD = "Interfaces/DCMS/ConsumptionDiffThreshold";
    static constexpr std::string_view DCMS_PROTOCOL = "Interfaces/DCMS/Protocol";
    static constexpr std::string_view CONSUMER_NAMES = "Ostmire/Consumers/Names";
    static constexpr std::string_view CONSUMER_METERS = "Ostmire/Consumers/Meters";
    static constexpr std::string_view CONSUMER_TYPES = "Ostmire/Consumers/Type";
    static constexpr std::string_view DECREMENTAL_CONSUMER_NAME = "Ostmire/ConsumersDecremental/Names";
    static constexpr std::string_view DECREMENTAL_CONSUMER_METERS = "Ostmire/ConsumersDecremental/Meters";
    static constexpr std::string_view FALLBACK_POWER = "Ostmire/FallbackPower";
    static constexpr std::string_view FILTER_SIZE = "Ostmire/FilterSize";
    static constexpr std::string_view WATCHDOG_TASK = "Ostmire-HWWDReset";
    static constexpr std::string_view MIGRATION_FAILED =
        "CONFIGURATION MIGRATION FAILED! Check Migration.log for further information";

    // One configured consumer: its meter address text and its group.
    struct ConsumerMeter {
        std::string address;
        bool decremental = false;
        friend bool operator==(const ConsumerMeter&, const ConsumerMeter&) = default;
    };
    using ConsumerMap = framework::OrderedMap<std::string, ConsumerMeter>;

    Ostmire(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice,
            OstmireOptions options = {});
    ~Ostmire() override;
    Ostmire(const Ostmire&) = delete;
    Ostmire& operator=(const Ostmire&) = delete;

    boost::asio::awaitable<void> create() override;
    void construct();

    framework::Router* router() override { return _router.get(); }
    framework::TaskManager* taskManager() override { return _taskManager.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return _centralLogUnit.get(); }

    // ---- what the web interface reads (system kind "Ostmire")
    std::string systemTypeName() const override { return "Ostmire"; }
    bool dcmsCentralSystem() const override;
    bool anyMeterClientConnectionError() const override;

    // ---- the operations of the steps
    ConsumerMap _getMeterAdressesFromConfig() const;
    void _createModbusDCMSUplinks(const framework::OrderedMap<std::string, energymetering::ModbusTcpMeterAddress>& modbusAddresses,
                                  const ConsumerMap& consumers);
    void _sendScarnelInfos();
    std::string _buildSyslogMessage() const;
    // The four banner lines, without a line break at the end.
    std::string banner() const;

    // ---- what tests read
    framework::Config* config() const { return config_.get(); }
    framework::ConfigReadOnly* zarvelConfigView() const { return zarvelConfig_.get(); }
    const framework::Environment& environment() const { return environment_; }
    DcmsClient* dcms() const { return dcms_.get(); }
    DCMSAccumulator* dcmsAccumulator() const { return dcmsAccumulator_.get(); }
    const std::vector<std::shared_ptr<utils::Wendrik>>& modbusEnergyMeters() const { return modbusEnergyMeters_; }
    const std::vector<std::unique_ptr<ModbusDCMSUplink>>& modbusUplinks() const { return modbusUplinks_; }
    utils::Yendrick* remoteLog() const { return _yendrick.get(); }
    utils::SyslogHeartbeat* heartbeat() const { return _syslogHeartbeat.get(); }
    uiweb::Scarnel* webInterface() const { return webInterface_.get(); }

private:
    framework::Loop& reactor_;
    hal::HardwareWatchdog* wd_;
    framework::MailOffice& mailOffice_;
    OstmireOptions options_;

    std::unique_ptr<framework::Router> _router;
    std::unique_ptr<framework::CentralLogUnit> _centralLogUnit;
    std::unique_ptr<framework::Config> config_;
    std::unique_ptr<framework::ConfigReadOnly> zarvelConfig_;
    std::unique_ptr<framework::ZarvelFileWriter> _zarvelFileWriter;
    std::unique_ptr<framework::TaskManager> _taskManager;
    framework::Environment environment_;
    std::unique_ptr<DcmsClient> dcms_;
    std::vector<std::unique_ptr<ModbusDCMSUplink>> modbusUplinks_;
    std::vector<std::shared_ptr<utils::Wendrik>> modbusEnergyMeters_;
    std::unique_ptr<DCMSAccumulator> dcmsAccumulator_;
    std::unique_ptr<utils::Yendrick> _yendrick;
    std::unique_ptr<utils::SyslogHeartbeat> _syslogHeartbeat;
    std::unique_ptr<uiweb::Scarnel> webInterface_;
};

}  // namespace processes
