#pragma once
// The power stack controller: one per power stack. It owns one Nadrel per configured power
// unit, keeps a stack profile (Sulvane) per power profile that the control hub asks it to serve,
// links units to profiles and releases them, and answers the hub through one send queue.
//
// A process root builds it from the configuration, on its running loop:
//
//   tarn::registerPowerStackRecords(framework::RecordRegistry::global());
//   domain::PelkCanIOMap boards;   // the IO boards the root opened already, by controller id
//   tarn::Velkar stack(environment, can, boards, config, {.devMode = true});
//
// That reads "Device/Serial", "Device/Variant", "ControlHub/SystemLayout",
// "PowerStage/ConfiguredPowerUnits" (each unit under "PowerStage/<unit>/", readConfigValues),
// "System/ControlHubAddress" (distributed layout only) and the grid-code keys; opens the IO
// boards the units need that the map lacks (they join the caller's map); builds the units with
// the factory (the module-backed unit for INFY_BEG); creates the hub client (not connected), the
// power-flow server (started: "127.0.0.1" in the all-in-one layout or in dev mode, else
// "0.0.0.0") and, on the two stacks of a DM6 device, the client to the other stack's address of
// the plan (started by the first update of a shared profile on the stack that holds its first
// unit). Errors of the configuration or of a constructor reach the caller.
//
// Tests build it from parts instead:
//
//   Velkar stack(loop, {.clientId = Velkar::makeClientId(serial, false),
//                       .hubClient = &hubClient,
//                       .powerUnits = units,
//                       .powerFlowServer = &server,
//                       .router = &router});
//
// The construction starts the send worker and the start-up self check ("Velkar-SelfCheckTask"),
// which links every unit to the local profile "VELKAR-SELF-CHECK", waits for them (at most
// SELF_CHECK_TIMEOUT), marks the units that did not link FAULT and then announces the stack to
// the hub with its boot notification. Built from the configuration it also starts
// "Velkar-PowerFlowUpdateTask" (updatePowerUnitDataPass every POWER_UNIT_UPDATE_INTERVAL),
// "Velkar-TelemetryDataUpdateTask" (PowerStackTelemetryData every TELEMETRY_UPDATE_INTERVAL)
// and, after the self check, the hardware-limit updates (UpdateServiceCapability).
//
// Where the behaviour is deliberately sounder than a plain reading of the protocol:
//   - The send worker survives a failed send: the failure is logged with its type and text and
//     the next record goes out.
//   - A hub message whose payload does not build its record, or a SetServiceState for a service
//     id that this stack does not hold, gives one ERROR line and changes nothing.
//   - A telemetry pass that fails is logged; the next pass runs. A present unit that is not on
//     this stack is logged and skipped by telemetry and the hardware-limit updates.
//   - The control loop contains each profile's failure (see updatePowerUnitDataPass).
// Everything runs on the loop's thread; nothing is locked.

#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PowerUnitFactory.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "net/PowerFlowInterfaces.hpp"
#include "net/PowerFlowLink.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/data/PowerProfileSourceResponse.hpp"
#include "tarn/data/Sulvane.hpp"
#include "tarn/dravon/PowerUnitData.hpp"
#include "tarn/velkar/GridCodeSupervision.hpp"
#include "tarn/velkar/Nadrel.hpp"
#include "tarn/velkar/PowerStackServices.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
struct Environment;
class Logger;
class Router;
struct LogEntryMsg;
}  // namespace framework

namespace domain {
struct PowerModuleErrorMsg;
}

namespace tarn {

// True when a bound of `next` lies at least `margin` away from the same bound of `stored`.
bool changedSignificantly(const domain::Range& next, const domain::Range& stored, double margin);

// What the construction from the configuration takes besides the configuration.
struct VelkarSetup {
    // Where module errors arrive and grid-code messages go; null: environment.router.
    framework::Router* router = nullptr;
    // Builds the driver of each configured unit.
    domain::PowerUnitFactory unitFactory = domain::makePowerUnit;
    // Datagram ports of the power-flow link; null: UDP on the loop.
    net::DatagramPortFactory powerFlowPorts = nullptr;
    std::uint16_t powerFlowPort = net::PowerFlowServer::SERVER_PORT;
    // The port of the other stack's power-flow server on a two-stack device; none: the same as
    // this stack's (each stack listens on its own address).
    std::optional<std::uint16_t> otherStackPowerFlowPort = std::nullopt;
    // Dev mode: the power-flow server listens on loopback in every layout.
    bool devMode = false;
    // Opens the grid protection relay on the CCS3 plug controller board; null: no driver
    // here, the relay never initializes and the self check marks every unit FAULT.
    std::function<std::shared_ptr<GridProtectionRelay>(domain::PelkCanIO&)> relayFactory = nullptr;
    // The device's serial as the hub's ids carry it; empty: read from "Device/Serial".
    std::string serial = {};
    // Hub link options; address and callbacks are the controller's own (the port stays).
    net::DravonWebsocketClientOptions hubClientOptions = {};
    // Tests: this link instead of a DravonWebsocketClient (not owned; the caller routes its
    // messages and losses to the controller).
    net::DravonWebsocketClientInterface* hubClient = nullptr;
};

class Velkar : public tarn::PowerStackServices {
  public:
    // A record on its way to the hub: type name and field map.
    struct OutgoingMessage {
        std::string messageType;
        nlohmann::ordered_json payload;
    };

    struct Args {
        // The stack's client id (makeClientId).
        std::string clientId;
        // Not owned; must outlive the controller.
        net::DravonWebsocketClientInterface* hubClient = nullptr;
        // The stack's power units in configuration order.
        std::vector<std::shared_ptr<domain::PowerUnit>> powerUnits;
        net::PowerFlowServerInterface* powerFlowServer = nullptr;
        // Towards the other power stack of a two-stack device; may be left out.
        net::PowerFlowClientInterface* powerFlowClient = nullptr;
        // Where module errors arrive; may be left out.
        framework::Router* router = nullptr;
        // Whether this stack pairs with a second power stack.
        bool twoStackVariant = false;
        // Where the other stack's power-flow server listens (two-stack devices).
        net::DatagramPeer otherStack = {};
        bool startSelfCheck = true;
        // The power-flow update and telemetry tasks.
        bool startLoopTasks = false;
    };

    using Setup = VelkarSetup;

    static constexpr std::string_view SELF_CHECK_PROFILE_ID = "VELKAR-SELF-CHECK";
    static constexpr std::string_view HEATING_PROFILE_ID = "HEATING-PROFILE";
    static constexpr std::array<std::string_view, 2> _LOCAL_PROFILES{SELF_CHECK_PROFILE_ID,
                                                                     HEATING_PROFILE_ID};
    static constexpr double STOP_HEATING_TIMEOUT = 1.0;                  // s
    static constexpr double UNITS_RELEASED_AFTER_HEATING_TIMEOUT = 5.0;  // s
    static constexpr int PRESENT_POWER_MARGIN = 500;                     // W
    static constexpr int PRESENT_CURRENT_MARGIN = 1;                     // A
    static constexpr double DEFAULT_SETPOINT = 1.0;
    static constexpr double SELF_CHECK_TIMEOUT = Nadrel::RAMP_UP_TIMEOUT + 10.0;  // s
    static constexpr double POWER_FLOW_PROTOCOL_TIMEOUT = 0.5;                    // s
    static constexpr double POWER_FLOW_UPDATE_INTERVAL = 0.05;                    // s
    static constexpr double POWER_UNIT_UPDATE_INTERVAL = 0.1;                     // s
    static constexpr int TELEMETRY_UPDATE_INTERVAL = 1;                           // s
    static constexpr double SWITCH_OFF_CURRENT_TIMEOUT = 5.0;                     // s

    // "<serial, at least four digits>-PS<0|1>".
    static std::string makeClientId(std::uint32_t serial, bool secondaryStack);

    // Must run on the loop's thread; the tasks start once it has returned. Throws
    // std::invalid_argument without a hub client.
    Velkar(framework::Loop& loop, Args args);
    // From the configuration (see above). `environment.reactor` is the loop; `pelkCanIOMap` is
    // the caller's and gains the boards opened here; `config` is read during construction only.
    Velkar(framework::Environment& environment, hal::SocketCan& can,
           domain::PelkCanIOMap& pelkCanIOMap, const framework::ConfigBase& config,
           Setup setup = {});
    // Switches every unit off (see switchOffUnits) without waiting.
    ~Velkar();
    Velkar(const Velkar&) = delete;
    Velkar& operator=(const Velkar&) = delete;

    const std::string& clientId() const { return _clientId; }
    const std::string& logNodeName() const { return _logNodeName; }
    // Built from the configuration: the links it owns (null otherwise; the hub client also with
    // Setup::hubClient; the power-flow client on single-stack devices).
    net::DravonWebsocketClient* hubClient() const { return _ownedHubClient.get(); }
    net::PowerFlowServer* powerFlowServer() const { return _ownedPowerFlowServer.get(); }
    net::PowerFlowClient* powerFlowClient() const { return _ownedPowerFlowClient.get(); }
    const GridCodeSupervision* gridCodeSupervision() const { return _gridCodeSupervision.get(); }
    const std::string& hubAddress() const { return _hubAddress; }
    const std::string& powerFlowHost() const { return _powerFlowHost; }
    // Where the power-flow link to the other stack of a two-stack device goes (empty host on
    // other devices).
    const net::DatagramPeer& otherStack() const { return _otherStack; }
    bool isAllInOne() const { return _isAllInOne; }
    // The unit table: service id to unit, in configuration order. Entries never change.
    const framework::OrderedMap<std::string, std::unique_ptr<Nadrel>>& velkarUnits()
        const override {
        return _velkarUnits;
    }
    // Set while heating must not run (a charging profile, the self check).
    framework::AsyncEvent& getDisableHeatingEvent() override { return _disableHeating; }
    // Done once the start-up self check has ended (boot notification sent); empty without one.
    const framework::TaskPtr& selfCheckTask() const { return _selfCheckTask; }
    // The end of the process: the control loop stops, every unit's output is commanded off at
    // once, and each AC relay opens once its unit's current is below
    // Nadrel::RAMP_DOWN_CURRENT_THRESHOLD, or after `currentTimeout` with an error.
    // The units take no further profile.
    boost::asio::awaitable<void> switchOffUnits(double currentTimeout = SWITCH_OFF_CURRENT_TIMEOUT);

    // ---- hub link
    boost::asio::awaitable<void> _onDravonMessage(std::string msgType,
                                                  nlohmann::ordered_json payload, bool isResponse);
    void _onDravonConnectionLoss();
    void _onPowerFlowConnectionLoss(const std::string& profileId);
    void _sendStatusNotification(const std::string& powerUnit, std::string msgType,
                                 nlohmann::ordered_json msgData);
    template <framework::IsRecord R>
    void _sendStatusNotification(const std::string& powerUnit, const R& message) {
        _sendStatusNotification(powerUnit, std::string(framework::recordTypeName<R>()),
                                framework::toFieldMap(message));
    }
    void _sendPowerProfileSourceResponse(const Sulvane& profile);
    void _onModuleError(const domain::PowerModuleErrorMsg& msg);
    // The unit's AC relay feedback disagrees with its command: the unit is released, refuses
    // every link and leaves the hub's routing; the fault goes out as a module error. A welded
    // relay keeps it out until the process restarts; any other disagreement until a present
    // feedback agrees again for the settling time (_acRelayRecovered).
    void _acRelayFault(Nadrel& unit, const Nadrel::AcRelayFault& fault);
    void _acRelayRecovered(Nadrel& unit);
    // Service id -> out until a restart (welded, or out for another cause before), for the
    // units out of service for their AC relay.
    const std::map<std::string, bool>& acRelayFaults() const { return _acRelayFaults; }
    void _forwardLogEntry(const std::string& logSource, const framework::LogEntryMsg& logMsg);
    boost::asio::awaitable<bool> _sendBootNotification();
    template <framework::IsRecord R>
    void queueMessage(const R& record) {
        _messageQueue.put(
            {std::string(framework::recordTypeName<R>()), framework::toFieldMap(record)});
    }

    // ---- profiles
    boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> _createStackProfile(
        PowerProfileSourceRequest request);
    boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> _updateStackProfile(
        PowerProfileSourceRequest request);
    boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> _terminateStackProfile(
        PowerProfileSourceRequest request);
    std::optional<PowerProfileSourceResponse> _maintainPowerUnits(Sulvane& affectedProfile);
    // _terminateStackProfile without suspending.
    std::optional<PowerProfileSourceResponse> _terminateStackProfileNow(const std::string& id);
    void _linkPusToProfile(const std::vector<std::string>& pusToAdd, Sulvane& profile);
    void _removePusFromProfile(const std::vector<std::string>& pusToRemove, const Sulvane& profile);
    void _terminateAndRemovePus(Sulvane& profile);
    bool _presentRangesChanged(Sulvane& profile);
    std::vector<std::string> _getFreeUnits() const;
    bool _hasForeignUnit(const PowerProfileSourceRequest& request) const;
    // On a two-stack device: the stack that holds a shared profile's first unit drives the
    // other stack over the power-flow link, started here while it does not run.
    void _startLinkToOtherStack(const PowerProfileSourceRequest& request);

    // ---- heating
    // Runs one heating cycle on these units (service ids; a bare unit name means this stack's
    // unit of that name) until `heatingDone` or the disable-heating event is set. Skipped while
    // heating is disabled. However it ends (done, failed, cancelled), a cycle that created its
    // profile terminates it, switches heating mode off and sets the stop event.
    boost::asio::awaitable<void> applyHeatingCycle(std::vector<std::string> heatingPowerUnits,
                                                   framework::AsyncEvent& heatingDone) override;
    // True once the heating cycle has stopped (at most STOP_HEATING_TIMEOUT) and every unit is
    // IDLE or RELEASE (at most UNITS_RELEASED_AFTER_HEATING_TIMEOUT more).
    boost::asio::awaitable<bool> _waitForUnitsAfterHeating(std::vector<std::string> powerUnits);
    const framework::AsyncEvent& heatingStopped() const { return _heatingStopped; }
    const std::set<std::string>& heatingPowerUnits() const { return _heatingPowerUnits; }

    // ---- units
    boost::asio::awaitable<void> _powerUnitStateChanged(std::string powerUnitName,
                                                        VelkarUnitState newState);
    void _powerUnitStateNotReached(const std::string& powerUnitName,
                                   VelkarUnitState expectedTargetState);
    boost::asio::awaitable<void> _doSelfCheckOnStartup();
    // One grid-code poll (the power-flow update loop's first step); false without supervision.
    bool _gridCodeErrorPresent();
    // One telemetry pass: a PowerStackTelemetryData per consumer profile with present units.
    void _queueTelemetryData();

    // ---- control loop
    // One pass of the power-flow update loop: grid-code poll, then per profile the request, the
    // primary unit data, the AC power and current split, the measured values back to the
    // consumer and to the other stack. Never throws: a failing profile is logged (once per
    // cause) and its units get 0 V and 0 A for that pass; the next profile goes on.
    void updatePowerUnitDataPass();
    void _updatePrimaryPowerUnitData(const net::PowerFlowRequestData& flowRequest,
                                     const Sulvane& profile);
    struct MeasuredValues {
        double voltage = 0.0;
        double current = 0.0;
        net::PowerStackState status = net::PowerStackState::SHUTDOWN;
    };
    MeasuredValues _getMeasuredValuesFromAllPresentUnits(const std::vector<Nadrel*>& presentUnits);
    void _updateRequestToSecondVelkar(const net::PowerFlowRequestData& flowRequest,
                                      double measuredVoltage);
    // Fills the buckets in order up to their magnitudes; shares carry the amount's sign and are
    // rounded half-even to 0.1. With a minimum every reached bucket after the first takes at
    // least the minimum (or its capacity); the overshoot goes back off the first bucket down to
    // 0 and, beyond that, off the bucket that took the minimum, so no share crosses 0 or its
    // capacity. What does not fit is dropped.
    static std::vector<double> _distributeLoadOrCurrentAsymmetrically(
        double remainingAmount, const std::vector<double>& buckets,
        double minimumAmountPerBucket = 0.0);
    // The same into `shares` (resized; no allocation once it has the capacity).
    static void distributeInto(double remainingAmount, const std::vector<double>& buckets,
                               double minimumAmountPerBucket, std::vector<double>& shares);
    void _adjustAcPower(const Sulvane& profile, const std::vector<Nadrel*>& powerUnits);
    void _adjustUnitsSetpoint(const Sulvane& profile, const net::PowerFlowRequestData& flowRequest,
                              const std::vector<Nadrel*>& powerUnits);
    const framework::OrderedMap<std::string, std::vector<double>>& previousAcPowers() const {
        return _previousAcPowers;
    }

    // ---- hardware limits
    // One step of the hardware-limit task for a unit name taken from the queue: refreshes the
    // unit's announced power and current ranges and sends every unit changed so far. An unknown
    // unit is logged and skipped.
    boost::asio::awaitable<void> _updateHWLimitsFor(std::string unitName);
    const framework::TaskPtr& updateHWLimitTask() const { return _updateHWLimitTask; }

    // ---- state, read by tests and the neighbouring parts
    const framework::OrderedMap<std::string, std::shared_ptr<Sulvane>>& sulvanes() const {
        return _sulvanes;
    }
    Sulvane* findProfile(std::string_view profileId);
    const framework::OrderedMap<std::string, PowerUnitData>& presentCapabilityData() const {
        return _presentCapabilityData;
    }
    const std::vector<std::string>& freeUnits() const { return _freeUnits; }
    const std::set<std::string>& pusInSelfCheck() const { return _pusInSelfCheck; }
    std::shared_ptr<PrimaryUnitData> primaryUnit(const std::string& profileId) const;
    std::size_t queuedMessages() const { return _messageQueue.size(); }
    const framework::TaskPtr& reconnectTask() const { return _reconnectTask; }
    const framework::TaskPtr& sendMessageTask() const { return _sendMessageTask; }
    // Grid-code supervision: true while a grid-code error forbids new links.
    void setGridCodeLimitsExceeded(std::function<bool()> check) {
        _gridCodeLimitsExceeded = std::move(check);
    }

    // The data log's header line.
    static std::string _getDataLoggerHeader();

    // Writes an event line: `topic` right-aligned in 20 characters (default: "PowerStack<n>"),
    // ";" and the message, printf-formatted only when arguments are given.
    template <class... A>
    void _logEvent(framework::LogLevel level, std::string_view topic, std::string_view msg,
                   const A&... args) {
        if (!_eventLoggerEnabledFor(level)) return;
        if constexpr (sizeof...(A) == 0) {
            _writeEvent(topic, level, msg);
        } else {
            _writeEvent(topic, level, framework::formatPrintf(msg, args...));
        }
    }
    void _logDataLine(const Sulvane& profile);

  private:
    // Whose power-flow requests a new profile takes: its consumer's host, within what this
    // stack's units can give (a bound a unit does not know yet is no bound).
    net::PowerFlowAdmission _admissionOf(const PowerProfileSourceRequest& request) const;
    // The loop-bound members; both constructors delegate here.
    explicit Velkar(framework::Loop& loop);
    void _start(Args args);
    boost::asio::awaitable<void> _updatePowerUnitData();
    boost::asio::awaitable<void> _updateTelemetryData();
    boost::asio::awaitable<void> _updateHWLimits();
    void _releaseProfileUnitsAfterError(const std::string& profileId);
    boost::asio::awaitable<void> _sendMessageWorker();
    void _initPowerUnits(const std::vector<std::shared_ptr<domain::PowerUnit>>& powerUnits);
    std::string _serviceId(std::string_view unitName) const;
    Nadrel* _unit(const std::string& serviceId) const;
    static bool _isLocal(std::string_view profileId);
    // A test profile (action TEST, whatever its id), a local one or a consumer's power profile.
    enum class ProfileKind { Test, Local, Power };
    static ProfileKind _profileKind(const PowerProfileSourceRequest& request);
    // Takes a terminated profile out of the table, the power-flow server and the per-profile
    // state of the control loop.
    void _removeProfile(const std::string& profileId);
    // Removes a terminated profile at once when it has no synchronized unit left to release.
    void _removeIfNothingToRelease(const Sulvane& profile);
    // When the profile's synchronized units are its assigned units (as sorted lists): from now
    // on they are one list, in the assigned order. Returns whether they are.
    static bool _shareUnitListsWhenFullySynchronized(Sulvane& profile);
    // One unit's report within one profile that names it: it left (IDLE, RELEASE), it linked
    // (LINKED while assigned), it linked for the self check.
    void _unitLeftProfile(Sulvane& profile, const std::string& serviceId, VelkarUnitState newState);
    void _unitLinkedToProfile(Sulvane& profile, const std::string& serviceId);
    void _unitPassedSelfCheck(const Sulvane& profile, const std::string& serviceId);
    // Allows heating again once no profile is left; `reason` leads the log line.
    void _allowHeatingWhenNoProfileLeft(const std::string& reason);
    bool _eventLoggerEnabledFor(framework::LogLevel level) const;
    void _writeEvent(std::string_view topic, framework::LogLevel level, std::string_view message);

    framework::Loop& _loop;
    // Built from the configuration; destroyed after everything that uses them.
    std::unique_ptr<net::DravonWebsocketClient> _ownedHubClient;
    std::unique_ptr<net::PowerFlowServer> _ownedPowerFlowServer;
    std::unique_ptr<net::PowerFlowClient> _ownedPowerFlowClient;
    std::unique_ptr<GridCodeSupervision> _gridCodeSupervision;
    std::string _hubAddress;
    std::string _powerFlowHost;
    bool _isAllInOne = true;
    std::string _clientId;
    std::string _logNodeName;
    net::DravonWebsocketClientInterface* _wsClient = nullptr;
    net::PowerFlowServerInterface* _powerFlowServer = nullptr;
    net::PowerFlowClientInterface* _powerFlowClient = nullptr;
    bool _twoStackVariant = false;
    net::DatagramPeer _otherStack;
    std::shared_ptr<framework::Logger> _eventLogger;
    std::shared_ptr<framework::Logger> _dataLogger;
    Nadrel::HwLimitsQueue _hwLimitsQueue;
    framework::AsyncQueue<OutgoingMessage> _messageQueue;
    framework::OrderedMap<std::string, std::unique_ptr<Nadrel>> _velkarUnits;
    std::vector<std::string> _freeUnits;
    framework::OrderedMap<std::string, std::shared_ptr<Sulvane>> _sulvanes;
    framework::OrderedMap<std::string, std::shared_ptr<PrimaryUnitData>> _primaryUnits;
    framework::OrderedMap<std::string, PowerUnitData> _presentCapabilityData;
    std::set<std::string> _pusInSelfCheck;
    std::map<std::string, bool> _acRelayFaults;
    // Units the hub set FAULT while the stack had them in service: the hub's READY brings them
    // back.
    std::set<std::string> _hubFaults;
    framework::Router* _router = nullptr;
    framework::AsyncEvent _selfCheckFinished;
    framework::AsyncEvent _disableHeating;
    framework::AsyncEvent _heatingStopped;
    // The units a heating cycle switched to heating; each leaves once it has released.
    std::set<std::string> _heatingPowerUnits;
    std::function<bool()> _gridCodeLimitsExceeded;
    framework::TaskPtr _sendMessageTask;
    framework::TaskPtr _selfCheckTask;
    framework::TaskPtr _reconnectTask;
    framework::TaskPtr _powerFlowUpdateTask;
    framework::TaskPtr _telemetryDataUpdateTask;
    framework::TaskPtr _updateHWLimitTask;
    // Last AC power split per profile.
    framework::OrderedMap<std::string, std::vector<double>> _previousAcPowers;
    // Per profile: the text of the last error logged for it, and whether the last request was
    // not finite (both logged once until they change or pass).
    framework::OrderedMap<std::string, std::string> _loopErrors;
    std::set<std::string> _nonFiniteRequests;
    // Scratch lists of one pass, kept to spare allocations.
    std::vector<Nadrel*> _passUnits;
    std::vector<double> _passBuckets;
    std::vector<double> _passShares;
    // Units (service id) whose hardware limits have changed since start, in order of the first
    // change; each message carries their present records.
    std::vector<std::string> _hwLimitUpdates;
    bool _startLoopTasks = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tarn
