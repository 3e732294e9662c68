#pragma once
// The power stack controller: one per power stack. It owns one Nadrel per configured power
// unit, keeps a stack profile (Sulvane) per power profile that the control hub asks it to serve,
// links units to profiles and releases them, and answers the hub through one send queue.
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
// the hub with its boot notification.
//
// Where the behaviour is deliberately sounder than a plain reading of the protocol:
//   - The send worker survives a failed send: the failure is logged with its type and text and
//     the next record goes out.
//   - A hub message whose payload does not build its record, or a SetServiceState for a service
//     id that this stack does not hold, gives one ERROR line and changes nothing.
// Everything runs on the loop's thread; nothing is locked.

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/data/PowerProfileSourceResponse.hpp"
#include "tarn/data/Sulvane.hpp"
#include "tarn/dravon/PowerUnitData.hpp"
#include "tarn/velkar/Nadrel.hpp"
#include "tarn/velkar/PowerFlowLink.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class Logger;
class Router;
struct LogEntryMsg;
}  // namespace framework

namespace domain {
struct PowerModuleErrorMsg;
}

namespace tarn {

// True when a bound of `next` lies at least `margin` away from the same bound of `stored`.
bool changedSignificantly(const Range& next, const Range& stored, double margin);

class Velkar {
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
        std::vector<std::shared_ptr<PowerUnit>> powerUnits;
        PowerFlowServerInterface* powerFlowServer = nullptr;
        // Towards the other power stack of a two-stack device; may be left out.
        PowerFlowClientInterface* powerFlowClient = nullptr;
        // Where module errors arrive; may be left out.
        framework::Router* router = nullptr;
        // Whether this stack pairs with a second power stack.
        bool twoStackVariant = false;
        bool startSelfCheck = true;
    };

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
    static constexpr double POWER_FLOW_PROTOCOL_TIMEOUT = 0.5;                   // s

    // "<serial, at least four digits>-PS<0|1>".
    static std::string makeClientId(std::uint32_t serial, bool secondaryStack);

    // Must run on the loop's thread; the tasks start once it has returned. Throws
    // std::invalid_argument without a hub client.
    Velkar(framework::Loop& loop, Args args);
    ~Velkar();
    Velkar(const Velkar&) = delete;
    Velkar& operator=(const Velkar&) = delete;

    const std::string& clientId() const { return _clientId; }
    // The unit table: service id to unit, in configuration order. Entries never change.
    const framework::OrderedMap<std::string, std::unique_ptr<Nadrel>>& velkarUnits() const {
        return _velkarUnits;
    }
    // Set while heating must not run (a charging profile, the self check).
    framework::AsyncEvent& getDisableHeatingEvent() { return _disableHeating; }
    // Done once the start-up self check has ended (boot notification sent); empty without one.
    const framework::TaskPtr& selfCheckTask() const { return _selfCheckTask; }

    // ---- hub link
    boost::asio::awaitable<void> _onDravonMessage(std::string msgType,
                                                  nlohmann::ordered_json payload,
                                                  bool isResponse);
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
    void _forwardLogEntry(const std::string& logSource, const framework::LogEntryMsg& logMsg);
    boost::asio::awaitable<bool> _sendBootNotification();
    template <framework::IsRecord R>
    void queueMessage(const R& record) {
        _messageQueue.put({std::string(framework::recordTypeName<R>()),
                           framework::toFieldMap(record)});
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
    void _removePusFromProfile(const std::vector<std::string>& pusToRemove,
                               const Sulvane& profile);
    void _terminateAndRemovePus(Sulvane& profile);
    bool _presentRangesChanged(Sulvane& profile);
    std::vector<std::string> _getFreeUnits() const;
    bool _hasForeignUnit(const PowerProfileSourceRequest& request) const;

    // ---- heating
    // Runs one heating cycle on these units (service ids; a bare unit name means this stack's
    // unit of that name) until `heatingDone` or the disable-heating event is set. Skipped while
    // heating is disabled. However it ends (done, failed, cancelled), a cycle that created its
    // profile terminates it, switches heating mode off and sets the stop event.
    boost::asio::awaitable<void> applyHeatingCycle(std::vector<std::string> heatingPowerUnits,
                                                   framework::AsyncEvent& heatingDone);
    // True once the heating cycle has stopped (at most STOP_HEATING_TIMEOUT) and every unit is
    // IDLE or RELEASE (at most UNITS_RELEASED_AFTER_HEATING_TIMEOUT more).
    boost::asio::awaitable<bool> _waitForUnitsAfterHeating(std::vector<std::string> powerUnits);
    const framework::AsyncEvent& heatingStopped() const { return _heatingStopped; }

    // ---- units
    boost::asio::awaitable<void> _powerUnitStateChanged(std::string powerUnitName,
                                                        VelkarUnitState newState);
    void _powerUnitStateNotReached(const std::string& powerUnitName,
                                   VelkarUnitState expectedTargetState);
    boost::asio::awaitable<void> _doSelfCheckOnStartup();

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
    boost::asio::awaitable<void> _sendMessageWorker();
    void _initPowerUnits(const std::vector<std::shared_ptr<PowerUnit>>& powerUnits);
    std::string _serviceId(std::string_view unitName) const;
    Nadrel* _unit(const std::string& serviceId) const;
    static bool _isLocal(std::string_view profileId);
    bool _eventLoggerEnabledFor(framework::LogLevel level) const;
    void _writeEvent(std::string_view topic, framework::LogLevel level, std::string_view message);

    framework::Loop& _loop;
    std::string _clientId;
    std::string _logNodeName;
    net::DravonWebsocketClientInterface* _wsClient;
    PowerFlowServerInterface* _powerFlowServer;
    PowerFlowClientInterface* _powerFlowClient;
    bool _twoStackVariant;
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
    framework::AsyncEvent _selfCheckFinished;
    framework::AsyncEvent _disableHeating;
    framework::AsyncEvent _heatingStopped;
    std::function<bool()> _gridCodeLimitsExceeded;
    framework::TaskPtr _sendMessageTask;
    framework::TaskPtr _selfCheckTask;
    framework::TaskPtr _reconnectTask;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tarn
