#pragma once
// The root of the power cabinet's process: the cabinet's power stack with its IO boards and DC
// merge relays, its climate control, the control hub with "ControlHub/Enable", the power-source
// REST interface, the service web interface (power-sink pages), remote logging and the data-log
// header.
//
//   framework::ProcessRuntime host(options);
//   host.run(std::make_unique<processes::Wexmor>(host.loop(), wd, initInfo, host.mailOffice()));
//
// create() runs the 36 assembly steps in their order on the running loop and never suspends. An
// error in a step ends the assembly; what the earlier steps registered stays.
//
// Merge relays: three pairs of power units can be joined, each through its own driver
//   PowerUnit0 + PowerUnit1   output 1 ("AUX_OUTPUT") of the IO board at PLUG_CAN_ID_CCS1
//   PowerUnit1 + PowerUnit2   relay AUX_RELAY of the DC relay board
//   PowerUnit0 + PowerUnit2   output 1 of the IO board at PLUG_CAN_ID_CHADEMO1
// No pair is merged at start; the REST interface switches them and the shutdown opens them all.
//
// Power-source REST ("System/REST/Enable", "System/REST/Port"): the routes close DC merge
// relays, so every route admits only the web interface's accounts (HTTP Basic), and dev mode
// binds 127.0.0.1. A configuration that is not fully migrated (secure boot) starts no REST
// server and sets up no IO board.
//
// The web interface listens on "System/WebInterface/Port" (default UITypes::SCARNEL_PORT); a
// port that cannot be bound is logged and the web interface left out (remote logging and the
// data-log header still follow), as in the auxiliary root.

#include "domain/WebSystemI.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "net/PowerFlowLink.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class CentralLogUnit;
class Config;
class Logger;
class MailOffice;
class Router;
class TaskManager;
class YappiProfiler;
class ZarvelFileWriter;
struct ShutdownExecutionNotificationMsg;
}  // namespace framework
namespace hal {
class HardwareWatchdog;
class SimCanBus;
class SocketCan;
}  // namespace hal
namespace init {
struct Belcove;
}
namespace domain {
class PelkCanIO;
class PelkDCRelays;
struct LoggerRunningInstances;
struct PowerUnitConfig;
struct ResetRCDMsg;
}  // namespace domain
namespace net {
class RestService;
}
namespace sim {
class SimClimateSensor;
class SimDcLine;
class SimSwitchMatrix;
class SimPelkCanIOBoard;
class SimPelkDCRelayBoard;
class SimPowerCabinet;
}  // namespace sim
namespace tarn {
class Velkar;
class Yarblo;
}  // namespace tarn
namespace uiweb {
class Scarnel;
}
namespace utils {
class ExtensionTempControl;
class SysLogHandler;
class SyslogHeartbeat;
class Yendrick;
}  // namespace utils

namespace processes {

class ControlHub;
class InternetConnection;
class ModemController;
class SwitchMatrixStandIn;
class PowerSourceSingleton;

// CAN base ids of a charge box's plug IO boards; in a power cabinet the boards at these ids
// drive two of the DC merge relays.
struct PelkPlugCanIds {
    static constexpr int PLUG_CAN_ID_CCS1 = 0x10;
    static constexpr int PLUG_CAN_ID_CHADEMO1 = 0x14;
};

struct WexmorOptions {
    using HubClientFactory = std::function<std::unique_ptr<net::DravonWebsocketClientInterface>(
        framework::Loop& loop, std::string clientId, net::DravonWebsocketClientOptions options)>;

    // The charge box store's file; empty: the default path.
    std::filesystem::path configPath = {};
    // Dev mode: the cabinet hardware simulated on a SimCanBus, every listener on loopback.
    bool simulatedHardware = false;
    // Port of the control hub's server; none: "ControlHub/Port" (0: any free one).
    std::optional<std::uint16_t> hubPort = std::nullopt;
    // UDP port of the power stack's power-flow server; none: "ControlHub/PowerFlowPort" (tests: 0).
    std::optional<std::uint16_t> powerFlowPort = std::nullopt;
    // Tests: the power stack's hub client (default: the stack's own DravonWebsocketClient).
    HubClientFactory hubClientFactory = nullptr;
};

class Wexmor final : public framework::ProcessRoot, public domain::WebSystemI {
public:
    static constexpr double INIT_CHARGE_LOG_DELAY = 10.0;                      // s
    static constexpr double POWER_SINK_SHUTDOWN_CHECK_INTERVAL = 0.2;          // s
    static constexpr std::string_view TASK_MANAGER_LOGGER_NAME = "TaskManagerControl";
    static constexpr std::string_view POWER_SINK_SYSTEM_LOGGER_NAME = "Wexmor";
    static constexpr std::string_view POWER_SINK_EVENT_LOGGER_NAME = "WexmorEvents";
    static constexpr std::string_view INITIAL_CHARGE_LOGS_TASK = "System-InitialChargeLogsTask";
    static constexpr std::string_view WATCHDOG_TASK = "PowerSink-HWWDReset";
    static constexpr std::string_view CONFIG_SAVE_TASK = "ConfigSaveDuringShutdown";
    static constexpr std::string_view SHUTDOWN_TASK = "ShutdownPowerSink";
    static constexpr std::string_view DATA_LOG_HEADER = "Date;Time;RngTime;Fans";
    // Dev mode: the vehicle at the far end of each cabinet output (open-circuit V, internal Ohm).
    static constexpr double SIMULATED_VEHICLE_VOLTAGE = 390.0;
    static constexpr double SIMULATED_VEHICLE_RESISTANCE = 0.1;
    // The merge pairs in the order they are tested and opened.
    static const std::vector<std::vector<std::string>>& mergePairs();

    Wexmor(framework::Loop& reactor, hal::HardwareWatchdog* wd, init::Belcove& initInfo,
           framework::MailOffice& mailOffice, WexmorOptions options = {});
    ~Wexmor() override;
    Wexmor(const Wexmor&) = delete;
    Wexmor& operator=(const Wexmor&) = delete;

    boost::asio::awaitable<void> create() override;
    // The assembly steps, without the coroutine frame (tests call it on the loop).
    void construct();

    framework::Router* router() override { return _router.get(); }
    framework::TaskManager* taskManager() override { return _taskManager.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return _centralLogUnit.get(); }

    // ---- what the web interface reads (system kind "Wexmor")
    std::string systemTypeName() const override { return "Wexmor"; }
    const framework::ConfigBase& zarvelConfig() const override;
    // The root keeps no power-unit records of its own: always empty.
    std::vector<std::pair<std::string, domain::WebPowerUnit>> powerUnits() const override { return {}; }
    // No client connections are recorded: empty for every name.
    std::string getClientConnection(const std::string& /*powerUnit*/) const override { return {}; }
    // Completes at once with true and writes nothing.
    boost::asio::awaitable<bool> conductSelftest(std::shared_ptr<framework::LogHandler> outputStream) override;

    // ---- operations of the assembly (public: tests and the REST interface call some)
    void _logInitInfo(const init::Belcove& initInfo);
    void _updateLoggerInstances(const domain::LoggerRunningInstances& recvMsg);
    // True when the REST server was started.
    bool _initRest();
    void _initModemAndConnection();
    void _initScarnel();
    void _sendScarnelInfos();
    void _initSyslog();
    // "INFO:OK;"
    std::string _buildSyslogMessage() const;
    void _setHeader();
    void _setDCMergeRelay(const std::vector<std::string>& mergedPowerUnits);
    void _openDCMergedRelays();
    // Switches one merge pair (exactly as mergePairs() lists it); false, with a warning on the
    // event log, for any other list or a pair whose driver is missing.
    bool _switchMergeRelays(const std::vector<std::string>& powerUnits, bool value);
    // The first of `powerUnits` whose output carries current (at least the unit's ramp-down
    // threshold), with its reading ("PowerUnit0 (12.5 A)"); none when no current flows. A DC merge
    // relay is switched only without load.
    std::optional<std::string> _unitUnderCurrent(const std::vector<std::string>& powerUnits) const;
    void _setupPelkIOs(const std::vector<std::string>& mergedPowerUnits,
                       const std::vector<domain::PowerUnitConfig>& puConfigs, bool dynamicSwitchingActive = false);
    void _resetRCD(const domain::ResetRCDMsg* message = nullptr);
    boost::asio::awaitable<void> _shutdownPowerSink(const framework::ShutdownExecutionNotificationMsg* message = nullptr);

    // ---- what tests read
    framework::Config* config() const { return config_.get(); }
    const framework::Environment& environment() const { return environment_; }
    bool secureBoot() const { return _bSecureBoot; }
    hal::SocketCan* can() const { return can_.get(); }
    hal::SimCanBus* simulatedCanBus() const { return simCanBus_.get(); }
    sim::SimPowerCabinet* simulatedCabinet() const { return simCabinet_.get(); }
    sim::SimPelkCanIOBoard* simulatedMergeBoard(int canId) const;
    sim::SimPelkDCRelayBoard* simulatedRelayBoard() const { return simRelayBoard_.get(); }
    const std::map<int, std::shared_ptr<domain::PelkCanIO>>& pelkIOPU() const { return _pelkIOPU; }
    domain::PelkDCRelays* pelkRelays() const { return _pelkRelays.get(); }
    ControlHub* dravon() const { return _dravon.get(); }
    tarn::Velkar* velkar() const { return _velkar.get(); }
    // The switch-matrix controller of `matrix` ("SC0", on a base board "SC1" too): client
    // "<serial>-<matrix>" with its outputs of the hub's table (null: no such matrix).
    sim::SimSwitchMatrix* mirelt(const std::string& matrix = "SC0") const;
    // Dev mode: the line behind a cabinet output towards its consumer (null: none).
    sim::SimDcLine* simulatedCableLine(const std::string& output) const;
    tarn::Yarblo* climateControl() const { return _cabinetClimateControl.get(); }
    utils::ExtensionTempControl* extensionTempControl() const { return _extensionTempControl.get(); }
    bool extensionIOs() const { return _bExtensionIOs; }
    bool hasProfiler() const { return _yappiProfiler != nullptr; }
    net::RestService* restServer() const { return restServer_.get(); }
    PowerSourceSingleton* powerSource() const { return powerSource_.get(); }
    uiweb::Scarnel* webInterface() const { return webInterface_.get(); }
    ModemController* modemController() const { return modemController_.get(); }
    InternetConnection* internetConnection() const { return internetConnection_.get(); }
    utils::Yendrick* remoteLog() const { return _yendrick.get(); }
    utils::SyslogHeartbeat* heartbeat() const { return _syslogHeartbeat.get(); }

private:
    void setupCAN();
    void setupPowerStack();
    void setupSwitchMatrix();
    void setupClimateControl();

    framework::Loop& _reactor;
    hal::HardwareWatchdog* wd_;
    init::Belcove& initInfo_;
    framework::MailOffice& mailOffice_;
    WexmorOptions options_;

    // Fields in the order the assembly sets them.
    std::unique_ptr<framework::Router> _router;
    std::unique_ptr<framework::TaskManager> _taskManager;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::unique_ptr<framework::CentralLogUnit> _centralLogUnit;
    std::shared_ptr<framework::Logger> _warningLogger;
    std::shared_ptr<framework::Logger> _logger;
    std::shared_ptr<framework::Logger> _eventLogger;
    std::unique_ptr<framework::YappiProfiler> _yappiProfiler;
    std::unique_ptr<framework::Config> config_;
    bool _bSecureBoot = false;
    std::unique_ptr<hal::SimCanBus> simCanBus_;
    std::unique_ptr<hal::SocketCan> can_;
    framework::Environment environment_;
    bool _bExtensionIOs = false;
    std::unique_ptr<utils::ExtensionTempControl> _extensionTempControl;
    // Dev mode's cabinet hardware; declared before the drivers, which go first.
    std::unique_ptr<sim::SimPowerCabinet> simCabinet_;
    std::map<int, std::unique_ptr<sim::SimPelkCanIOBoard>> simMergeBoards_;
    std::unique_ptr<sim::SimPelkDCRelayBoard> simRelayBoard_;
    std::unique_ptr<domain::PelkDCRelays> _pelkRelays;
    // Shared with the power stack controller, which adds the boards its units need.
    std::map<int, std::shared_ptr<domain::PelkCanIO>> _pelkIOPU;
    std::unique_ptr<ControlHub> _dravon;
    std::unique_ptr<net::DravonWebsocketClientInterface> velkarClient_;
    std::unique_ptr<tarn::Velkar> _velkar;
    // Dev mode's lines towards the consumers; before the matrix, whose switching joins them.
    std::map<std::string, std::unique_ptr<sim::SimDcLine>> simCableLines_;
    std::map<std::string, std::unique_ptr<SwitchMatrixStandIn>> _mirelt;
    std::unique_ptr<sim::SimClimateSensor> simClimateSensor_;
    std::unique_ptr<tarn::Yarblo> _cabinetClimateControl;
    std::unique_ptr<PowerSourceSingleton> powerSource_;
    std::unique_ptr<net::RestService> restServer_;
    std::unique_ptr<ModemController> modemController_;
    std::unique_ptr<InternetConnection> internetConnection_;
    std::unique_ptr<uiweb::Scarnel> webInterface_;
    std::unique_ptr<utils::Yendrick> _yendrick;
    std::shared_ptr<utils::SysLogHandler> sysLogHandler_;
    std::unique_ptr<utils::SyslogHeartbeat> _syslogHeartbeat;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
