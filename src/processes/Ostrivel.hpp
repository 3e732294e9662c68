#pragma once
// The root of the charge box's control process: it owns the plug hardware (CAN, the plugs' IO
// boards, the plug charge controllers with their power consumers), the switch matrix, power
// stack and climate control as layout and device type ask, the main board's user interface, and
// the process's consumer link to the control hub.
//
//   framework::ProcessRuntime host(options);
//   host.run(std::make_unique<processes::Ostrivel>(host.loop(), wd, host.mailOffice(), initInfo));
//
// create() runs the 35 assembly steps in their order on the running loop and never suspends, so
// nothing it registers or starts runs before it has returned. An error in a step ends the
// assembly; what the earlier steps registered stays (the host keeps the root).
//
// Hub link (OstrivelHubLink.cpp): the grid-limit records of the device (PowerLimitMsg,
// RemoteGridCurrent, RippleControlMsg) wait in one outgoing queue; one worker sends at most one
// record per WORK_TASK_INTERVAL while the link is up, oldest first. Beyond a plain queue:
//   - a state record (the grid power limit, the ripple control state) holds until the next of
//     its type: a newer one replaces the one still waiting, and the latest of each is queued
//     again, first in line, at every (re)connect, so a hub that restarted knows them at once;
//   - the queue holds at most MAX_OUTGOING_MESSAGES records: during a long outage the oldest
//     readings (RemoteGridCurrent) are dropped, with one warning per outage, never a state;
//   - a failing pass is logged and the worker goes on (grid limits keep reaching the hub);
//   - a record leaves the queue only once the client wrote it: one the link lost (closed, a
//     failed write, a send that throws) is first in line again, unless a newer state replaced it;
//   - a RemoteGridCurrent without its measuredAt gets the time it arrived: the hub places it.
// Everything runs on the loop's thread; nothing is locked.

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net/PowerFlowLink.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class CentralLogUnit;
class ConfigReadOnly;
class Logger;
class Loop;
class MailOffice;
class Router;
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
}  // namespace init
namespace domain {
class ChargeControllerI;
class PelkCanIO;
struct PelkPlugData;
struct DoorSwitchMsg;
struct InitStatisticsMsg;
struct PowerLimitMsg;
struct RemoteGridCurrent;
struct ResetRCDMsg;
struct RippleControlMsg;
struct UpdateStatisticsMsg;
struct ModemStatusMsg;
}  // namespace domain
namespace sim {
class SimClimateSensor;
class SimPowerCabinet;
class SimPowerConsumer;
class SimPowerUnit;
class SimSwitchMatrix;
}  // namespace sim
namespace vehiclelink {
class QCAControl;
class VWGroupBiDiSingleton;
}  // namespace vehiclelink
namespace utils {
class SysLogHandler;
}
namespace tarn {
class Velkar;
class Yarblo;
}  // namespace tarn

namespace processes {

class CPCPlugGateway;
class PelkUI;
class PlugStatisticsStore;
class SwitchMatrixStandIn;

// Facts of the charge box's main board.
struct PelkBoardData {
    static constexpr std::string_view DEFAULT_CAN_INTERFACE = "can0";
};

// Dev mode: the simulated plugs' energy registers, "<plug>.energy" below it, and their vehicles'
// presence, "<plug>.vehicle".
inline constexpr std::string_view SIMULATED_ENERGY_FOLDER = "/mnt/persistent-data/sim";

// What the host may change for tests and dev mode; the defaults are the product's.
struct OstrivelOptions {
    using HubClientFactory = std::function<std::unique_ptr<net::DravonWebsocketClientInterface>(
        framework::Loop& loop, std::string clientId, net::DravonWebsocketClientOptions options)>;

    // Builds the hub clients (the consumers' link and the switch matrix's); default: a
    // DravonWebsocketClient.
    HubClientFactory hubClientFactory = nullptr;
    // Port of the control hub; none: "ControlHub/Port".
    std::optional<std::uint16_t> hubPort = std::nullopt;
    // The charge box store's file; empty: the default path.
    std::filesystem::path configPath = {};
    // The plug hardware is simulated: a simulated CAN bus instead of the board's interface.
    bool simulatedHardware = false;
    // UDP port of the power stack's power-flow server; none: "ControlHub/PowerFlowPort" (tests:
    // 0, a free one).
    std::optional<std::uint16_t> powerFlowPort = std::nullopt;
    // Datagram ports of the power-flow links (stack and consumers); null: UDP on the loop.
    net::DatagramPortFactory powerFlowPorts = nullptr;
    // Dev mode: the folder where the simulated plugs keep their energy registers and their
    // vehicles' presence across restarts (files per plug); empty: in memory only.
    std::filesystem::path simulatedEnergyFolder = {};
    // Opens the board's CAN interface when the hardware is not simulated; null: the broadcast
    // manager on DEFAULT_CAN_INTERFACE.
    std::function<std::unique_ptr<hal::SocketCan>(framework::Loop&)> canFactory = nullptr;
};

class Ostrivel final : public framework::ProcessRoot {
public:
    using Json = nlohmann::ordered_json;
    // A record on its way to the hub: type name and field map.
    using OutgoingMessage = std::pair<std::string, Json>;

    static constexpr std::string_view SHUTDOWN_TASK_NAME = "Ostrivel-ShutdownTask";
    static constexpr double INIT_CHARGE_LOG_DELAY = 10.0;           // s
    static constexpr double DELAY_SHUTDOWN_INITIATION_CHECK = 1.0;  // s
    // At shutdown: how long the plugs may take to end their charges, and by when every power
    // unit is off with its AC relay open (both from the start of the shutdown).
    static constexpr double SHUTDOWN_PLUG_STOP_LIMIT = 2.0;  // s
    static constexpr double SHUTDOWN_POWER_OFF_LIMIT = 5.0;  // s
    static constexpr double WORK_TASK_INTERVAL = 0.1;               // s
    static constexpr double CONFIG_BACKUP_TIMEOUT_S = 120.0;
    static constexpr double AUX_INIT_TIME_BEFORE_CRASH_S = 30.0;
    static constexpr double DRAVON_START_CONNECTION_INTERVAL_S = 1.0;
    // Records kept for the hub while its link is down; beyond this the oldest readings go.
    static constexpr std::size_t MAX_OUTGOING_MESSAGES = 1000;
    static constexpr std::string_view BOOT_NOTIFICATION_TASK_NAME = "Sorvald-BootNotificationTask";
    // Value of "System/Role" of a controller that drives a remote display.
    static constexpr std::string_view CONTROLLER_REMOTE_DISPLAY = "ControllerRemoteDisplay";
    // Values of "System/IO/AT_<id>/Input1".
    static constexpr std::string_view MULTI_CABLE_DETECTION = "MultiCableDetection";
    // With the feature flag ENABLE_CHADEMO_TEST: the self test of every idle CHAdeMO plug.
    static constexpr std::string_view CHADEMO_TEST_TASK_NAME = "System-TickleCHAdeMoTask";
    static constexpr double CHADEMO_TEST_INTERVAL = 120.0;  // s

    Ostrivel(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice,
             init::Belcove& initInfo, OstrivelOptions options = {});
    ~Ostrivel() override;
    Ostrivel(const Ostrivel&) = delete;
    Ostrivel& operator=(const Ostrivel&) = delete;

    boost::asio::awaitable<void> create() override;
    // The assembly steps, without the coroutine frame (tests call it on the loop).
    void construct();

    framework::Router* router() override { return _router.get(); }
    framework::TaskManager* taskManager() override { return _taskManager.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return _centralLogUnit.get(); }

    // ---- methods the assembly calls (public: tests and the plugs call some of them)
    void _setupLogging(const init::Belcove& initInfo);
    framework::Environment setupEnvironment() const;
    boost::asio::awaitable<void> _executeShutdown(const framework::ShutdownExecutionNotificationMsg* message);
    static void printStartupMessage(const framework::Environment& environment);
    static std::vector<std::string> buildStartupMessageLogs(const framework::Environment& environment,
                                                            const init::Belcove& initInfo);
    void logEnabledFlags();
    void setupCAN();
    std::optional<std::string> checkDynamicPlugConfiguration(const init::Belcove& initInfo);
    void setupVornCANInterfaces(const std::optional<std::string>& dynamicPlug, init::Belcove& initInfo);
    void registerControlRouterMessages();
    void _resetRCD(const domain::ResetRCDMsg& message);
    void setupPowerUnits(init::Belcove& initInfo);
    // Runs the self test of every plug that has one (CHAdeMO) and logs each outcome.
    void tickleCHAdeMO();
    // The climate controller with the power stack controller (or none) and the CAN channel.
    void setupClimateControl();
    void _sendScarnelInfos();
    // The id of the plug's current charging session; none without one, and none until the plug
    // gateway exists (charge-log lines written during the plug set-up ask already).
    std::optional<std::string> getSessionIdOfPlug(const std::string& plugName) const;
    std::vector<std::string> _plugsInChargingState() const;

    // ---- hub link
    void _forwardPowerLimitMsg(const domain::PowerLimitMsg& msg);
    void _forwardRemoteGridCurrent(const domain::RemoteGridCurrent& msg);
    void _forwardRippleControlMsg(const domain::RippleControlMsg& msg);
    boost::asio::awaitable<bool> _sendBootNotification();
    boost::asio::awaitable<void> _onDravonMessage(std::string msgType, Json payload, bool isResponse = false);
    void _dravonConnectionLost();
    // Puts one record into the outgoing queue: a state replaces the one of its type still
    // waiting; beyond the bound the oldest reading goes.
    void queueOutgoing(std::string typeName, Json fields);
    // After a (re)connect: the latest state of each type first in line.
    void _requeueStates();
    // One pass of the worker: when the link is up, waits for a record and sends it.
    boost::asio::awaitable<void> _workerPass();

    // ---- what the process's components and tests read
    const framework::Environment& environment() const { return environment_; }
    framework::ConfigReadOnly* config() const { return config_.get(); }
    bool secureBoot() const { return _bSecureBoot; }
    const std::string& clientId() const { return _clientId; }
    const std::string& hubAddress() const { return hubAddress_; }
    net::DravonWebsocketClientInterface* wsClient() const { return _wsClient.get(); }
    const std::deque<OutgoingMessage>& outgoingMessages() const { return _outgoingMsgQueue; }
    const framework::TaskPtr& workerTask() const { return _workerTask; }
    const framework::TaskPtr& reconnectTask() const { return _reconnectTask; }
    const framework::TaskPtr& bootNotificationTask() const { return bootTask_; }
    const std::vector<std::unique_ptr<domain::ChargeControllerI>>* plugs() const {
        return plugsSet_ ? &plugs_ : nullptr;
    }
    const framework::OrderedMap<std::string, std::unique_ptr<sim::SimPowerConsumer>>& consumers() const {
        return _consumers;
    }
    const std::vector<std::string>& failedPlugList() const { return _failedPlugList; }
    const std::optional<std::vector<std::string>>& configuredPlugs() const { return configuredPlugs_; }
    const std::map<int, std::shared_ptr<domain::PelkCanIO>>& vornIOs() const { return vornIOs_; }
    tarn::Velkar* velkar() const { return _velkar.get(); }
    tarn::Yarblo* climateControl() const { return _climateControl.get(); }
    hal::SocketCan* can() const { return can_.get(); }
    hal::SimCanBus* simulatedCanBus() const { return simCanBus_.get(); }
    // Dev mode: the power units' modules and boards on the simulated CAN bus (null: none).
    sim::SimPowerCabinet* simulatedCabinet() const { return simCabinet_.get(); }
    const PelkUI* ui() const { return ui_.get(); }
    const PlugStatisticsStore* plugStatistics() const { return plugStatistics_.get(); }
    const CPCPlugGateway* cpcInterface() const { return cpcInterface_.get(); }
    sim::SimSwitchMatrix* mirelt() const;
    bool hasProfiler() const { return _yappiProfiler != nullptr; }
    bool hasSysLogHandler() const { return sysLogHandler_ != nullptr; }
    const std::string& deviceType() const { return _deviceType; }

private:
    void setupHubLink();
    boost::asio::awaitable<void> bootNotificationBody();
    boost::asio::awaitable<void> _workerCoroutine();
    void _initPlugs(init::Belcove& initInfo);
    // The simulated CCS charge controller with the plug's vehicle link; none when the host
    // cannot be built (logged).
    std::unique_ptr<domain::ChargeControllerI> _makeCcsController(domain::PelkPlugData& plug,
                                                                  int connectorId);
    // Dev mode: the file of the simulated plug's energy register; empty without the folder.
    // The simulated plug's file "<plug><extension>" in the folder; empty without one.
    std::filesystem::path _simulatedPlugFile(const std::string& plugName,
                                             std::string_view extension) const;
    // The OCPP connector id of each configured plug: the configured one, else its place in
    // plug-number order (from 1).
    std::map<std::string, int> _connectorIds() const;
    void _initDummyPlugs(bool dockerPlugs);
    void addConsumer(const std::string& plugName);
    void setupSwitchMatrix();
    // Dev mode: the matrix's outputs join the simulated units' lines to the consumers' lines.
    void wireSimulatedCabinet();
    std::unique_ptr<net::DravonWebsocketClientInterface> makeHubClient(std::string clientId,
                                                                       net::DravonWebsocketClientOptions options);

    // Host arguments.
    framework::Loop& _reactor;
    hal::HardwareWatchdog* wd_;
    framework::MailOffice& mailOffice_;
    init::Belcove& initInfo_;
    OstrivelOptions options_;

    // Fields in the order the assembly sets them.
    std::unique_ptr<framework::Router> _router;
    std::unique_ptr<framework::TaskManager> _taskManager;
    std::unique_ptr<framework::AsyncTaskReferenceHolder> _taskReferences;
    std::unique_ptr<framework::CentralLogUnit> _centralLogUnit;
    std::shared_ptr<framework::Logger> chargeLogger;
    framework::TaskPtr _reconnectTask;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::unique_ptr<framework::ConfigReadOnly> config_;
    std::string _clientId;
    std::string hubAddress_;
    std::unique_ptr<net::DravonWebsocketClientInterface> _wsClient;
    std::deque<OutgoingMessage> _outgoingMsgQueue;
    // The latest state record of each type (type name -> field map), sent again at each connect.
    framework::OrderedMap<std::string, Json> lastStates_;
    std::unique_ptr<framework::AsyncEvent> outgoingAvailable_;
    bool outgoingOverflowWarned_ = false;
    framework::TaskPtr _workerTask;
    std::shared_ptr<framework::Logger> logger;
    bool _bSecureBoot = false;
    std::vector<std::string> _failedPlugList;
    std::unique_ptr<hal::SimCanBus> simCanBus_;
    std::unique_ptr<hal::SocketCan> can_;
    // Dev mode's power-unit hardware on the simulated bus; the stack, which drives it, goes first.
    std::unique_ptr<sim::SimPowerCabinet> simCabinet_;
    // Shared with the power stack controller, which adds the boards its units need.
    std::map<int, std::shared_ptr<domain::PelkCanIO>> vornIOs_;
    std::unique_ptr<net::DravonWebsocketClientInterface> velkarClient_;
    std::unique_ptr<tarn::Velkar> _velkar;
    // Dev mode's sensor tree under the Paths root. Declared after the stack: the climate
    // control, which uses it, goes first.
    std::unique_ptr<sim::SimClimateSensor> simClimateSensor_;
    std::unique_ptr<tarn::Yarblo> _climateControl;
    std::unique_ptr<SwitchMatrixStandIn> _mirelt;
    // What the simulated CCS charge controllers use; declared before the plugs, which go first.
    std::vector<std::unique_ptr<sim::SimPowerUnit>> ccsUnits_;
    std::vector<std::unique_ptr<vehiclelink::QCAControl>> ccsModems_;
    std::unique_ptr<vehiclelink::VWGroupBiDiSingleton> vwStore_;
    std::vector<std::unique_ptr<domain::ChargeControllerI>> plugs_;
    bool plugsSet_ = false;
    std::string macAddress;
    std::optional<std::vector<std::string>> configuredPlugs_;
    std::unique_ptr<CPCPlugGateway> cpcInterface_;
    framework::OrderedMap<std::string, std::unique_ptr<sim::SimPowerConsumer>> _consumers;
    std::string _deviceType;
    framework::Environment environment_;
    std::shared_ptr<utils::SysLogHandler> sysLogHandler_;
    std::unique_ptr<framework::YappiProfiler> _yappiProfiler;
    std::unique_ptr<PelkUI> ui_;
    std::unique_ptr<PlugStatisticsStore> plugStatistics_;
    framework::TaskPtr bootTask_;
    std::vector<framework::DelayedCall> chargeLogTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
