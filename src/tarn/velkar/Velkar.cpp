/*
 * Runs the power units of one power stack on behalf of a hub. Hub messages create, update and
 * terminate profiles; _maintainPowerUnits turns the difference between assigned and synchronized
 * units into link and release requests, and each unit's state machine reports back through
 * _powerUnitStateChanged, which moves the unit between the profile's lists and queues the answer
 * to the hub. A request therefore only starts a change, and the lists follow when the unit
 * reports. Start-up has an order: self check, boot notification, end of the self-check profile,
 * then heating is allowed. Heating gives way to charging through two events, one that stops the
 * cycle and one that reports its end.
 */
#include "tarn/velkar/Velkar.hpp"

#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/SetServiceState.hpp"
#include "tarn/dravon/StatusNotification.hpp"
#include "tarn/velkar/VelkarData.hpp"

#include <fmt/format.h>
#include <boost/core/demangle.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace tarn {

using framework::LogLevel;
using Json = nlohmann::ordered_json;

namespace {

// Shorter topics are padded on the left to this width in _writeEvent, so the messages line up; a
// longer topic is written in full.
constexpr std::size_t TOPIC_WIDTH = 20;
constexpr std::string_view SOURCE_REQUEST = "PowerProfileSourceRequest";
constexpr std::string_view SET_SERVICE_STATE = "SetServiceState";

bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Keeps the order of first appearance and also drops repeats within ids: out {a} with ids {b, a,
// b} becomes {a, b}.
void appendUnique(std::vector<std::string>& out, const std::vector<std::string>& ids) {
    for (const auto& id : ids)
        if (!contains(out, id)) out.push_back(id);
}

// typeid on the reference yields the type that was thrown, not std::exception, so the log names
// the concrete exception class.
std::string exceptionText(const std::exception& e) {
    return boost::core::demangle(typeid(e).name()) + ": " + e.what();
}

// Two of these running as tasks let a caller wait for whichever of two events comes first. Both
// references must stay valid until the task has finished or been cancelled.
boost::asio::awaitable<void> forwardEvent(framework::AsyncEvent& from, framework::AsyncEvent& to) {
    co_await from.wait();
    to.set();
}

// Cancels both tasks when the scope ends.
struct CancelOnExit {
    // Both handles are dereferenced in the destructor without a test, so both must be set.
    framework::TaskPtr a, b;
    ~CancelOnExit() {
        a->cancel();
        b->cancel();
    }
};

std::string joined(const std::vector<std::string>& ids) {
    return framework::valueText(Json(ids));
}

// A set of units as the refusals write it: {'a', 'b'}.
std::string setText(const std::vector<std::string>& ids) {
    std::string out = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += "'" + ids[i] + "'";
    }
    return out + "}";
}

}  // namespace

// One bound moving by the margin is enough, and the margin itself counts: with stored (0, 100) and
// a margin of 5, (0, 104) is no change and (0, 105) is one.
bool changedSignificantly(const domain::Range& next, const domain::Range& stored, double margin) {
    return std::fabs(next.first - stored.first) >= margin ||
           std::fabs(next.second - stored.second) >= margin;
}

// The serial is padded to four digits: 42 on the secondary stack gives "0042-PS1". The constructor
// reads the last character back to tell the two stacks apart, so the id must keep ending in that
// digit.
std::string Velkar::makeClientId(std::uint32_t serial, bool secondaryStack) {
    return fmt::format("{:04d}-PS{}", serial, secondaryStack ? 1 : 0);
}

// Prepares only queues, events and loggers; units and tasks come with _start. The public
// constructor delegates to this one.
Velkar::Velkar(framework::Loop& loop)
    : _loop(loop),
      _hwLimitsQueue(loop),
      _messageQueue(loop),
      _selfCheckFinished(loop),
      _disableHeating(loop),
      _heatingStopped(loop) {
    _eventLogger = framework::getLogger(POWER_STACK_LOGGER)->child("Velkar");
    _dataLogger = framework::getLogger(POWER_STACK_DATA_LOGGER);
    _dataLogger->setHeader(_getDataLoggerHeader());
}

// Since the delegated constructor has completed by then, an exception from _start still runs the
// destructor, which cancels whatever tasks exist already. That is why the destructor has to cope
// with empty task handles.
Velkar::Velkar(framework::Loop& loop, Args args) : Velkar(loop) {
    _clientId = std::move(args.clientId);
    // An empty id counts as the primary stack; the test also keeps back() from being called on an
    // empty string.
    const bool secondary = !_clientId.empty() && _clientId.back() == '1';
    _logNodeName = secondary ? "PowerStack1" : "PowerStack0";
    _start(std::move(args));
}

void Velkar::_start(Args args) {
    _wsClient = args.hubClient;
    _powerFlowServer = args.powerFlowServer;
    _powerFlowClient = args.powerFlowClient;
    _twoStackVariant = args.twoStackVariant;
    _otherStack = std::move(args.otherStack);
    _startLoopTasks = args.startLoopTasks;
    if (!_wsClient) throw std::invalid_argument("Velkar: no hub client");

    _initPowerUnits(args.powerUnits);
    // Heating is refused from the start. The self check lifts this when it ends, as does the
    // removal of the last profile.
    _disableHeating.set();

    // The task for hardware limits is not started here: _doSelfCheckOnStartup creates it once the
    // boot notification has filled the capability data.
    if (args.startLoopTasks) {
        _powerFlowUpdateTask =
            framework::Task::create(_loop, _updatePowerUnitData(), "Velkar-PowerFlowUpdateTask");
        _powerFlowUpdateTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
        _telemetryDataUpdateTask = framework::Task::create(_loop, _updateTelemetryData(),
                                                           "Velkar-TelemetryDataUpdateTask");
        _telemetryDataUpdateTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
    }
    _sendMessageTask =
        framework::Task::create(_loop, _sendMessageWorker(), "Velkar-SendMessageTask");
    _sendMessageTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
    if (args.startSelfCheck) {
        _selfCheckTask =
            framework::Task::create(_loop, _doSelfCheckOnStartup(), "Velkar-SelfCheckTask");
        _selfCheckTask->addDoneCallback(framework::handleTaskResultShouldStop);
    }
    _router = args.router;
    if (args.router) {
        std::weak_ptr<bool> alive = _alive;
        args.router->registerHandler<domain::PowerModuleErrorMsg>(
            [this, alive](const domain::PowerModuleErrorMsg& msg) {
                if (alive.lock()) _onModuleError(msg);
            });
    }
}

// Order matters: the flag tells a suspended switchOffUnits to stop, the tasks are cancelled while
// the units they use still exist, and the units go last.
Velkar::~Velkar() {
    *_alive = false;
    for (const auto& task : {_sendMessageTask, _selfCheckTask, _reconnectTask, _powerFlowUpdateTask,
                             _telemetryDataUpdateTask, _updateHWLimitTask})
        if (task) task->cancel();
    // Destroyed here and not with the other members, because the units hold callbacks into this
    // object and a pointer to _hwLimitsQueue, which must still exist while they shut down.
    _velkarUnits.clear();
}

// Commands every unit off first, then polls the measured currents and opens each AC relay as soon
// as its own unit's current has dropped, without waiting for the others. Units still carrying
// current after currentTimeout seconds have their relays opened all the same, with an error logged
// for each.
boost::asio::awaitable<void> Velkar::switchOffUnits(double currentTimeout) {
    // A copy of the flag, since the object may be destroyed while this coroutine sleeps. After
    // each sleep the flag is read before a member or a unit pointer is touched.
    const std::shared_ptr<bool> alive = _alive;
    if (_powerFlowUpdateTask) _powerFlowUpdateTask->cancel();
    std::vector<Nadrel*> carrying;
    for (const auto& [id, unit] : _velkarUnits) {
        unit->switchOff();
        carrying.push_back(unit.get());
    }
    const double start = _loop.monotonic();
    for (;;) {
        // The predicate does the work as well: it opens the relay of each unit it removes. The
        // magnitude is compared because current can flow in both directions. With the threshold of
        // 2 A, 1.9 A or -1.9 A opens the relay now, 2.0 A keeps the unit in the list.
        std::erase_if(carrying, [](Nadrel* unit) {
            if (std::abs(unit->measuredCurrent()) >= Nadrel::RAMP_DOWN_CURRENT_THRESHOLD)
                return false;
            unit->openAcRelay();
            return true;
        });
        if (carrying.empty()) co_return;
        // Tested after a full pass, so even a time-out of 0 gives each unit one look at its
        // current before its relay is forced open.
        if (_loop.monotonic() - start >= currentTimeout) break;
        co_await _loop.sleep(POWER_UNIT_UPDATE_INTERVAL);
        if (!*alive) co_return;
    }
    for (Nadrel* unit : carrying) {
        _logEvent(LogLevel::Error, unit->name(),
                  "Output current %.1f A did not vanish after switching off: opening the AC relay",
                  unit->measuredCurrent());
        unit->openAcRelay();
    }
}

// Builds one state machine per unit and keys it by service id, the form in which the hub names
// units. A name given twice is rejected before a second state machine for it exists. The callbacks
// capture this object, so the units must not outlive it.
void Velkar::_initPowerUnits(const std::vector<std::shared_ptr<domain::PowerUnit>>& powerUnits) {
    for (const auto& powerUnit : powerUnits) {
        const std::string serviceId = _serviceId(powerUnit->puName);
        if (_velkarUnits.contains(serviceId))
            throw std::invalid_argument("Velkar: power unit " + powerUnit->puName + " twice");
        auto unit = std::make_unique<Nadrel>(
            _loop, Nadrel::Args{.powerUnit = powerUnit,
                                .stateChangedCallback =
                                    [this](std::string name, VelkarUnitState state) {
                                        return _powerUnitStateChanged(std::move(name), state);
                                    },
                                .stateNotReachedCallback =
                                    [this](const std::string& name, VelkarUnitState state) {
                                        _powerUnitStateNotReached(name, state);
                                    },
                                .hwLimitsQueue = &_hwLimitsQueue});
        _velkarUnits.insert_or_assign(serviceId, std::move(unit));
        _freeUnits.push_back(serviceId);
    }
}

// Client id "0042-PS0" and unit name "PU1" give "0042-PS0-PU1". Profile lists and maps use this
// form, while log topics and the unit callbacks mostly carry the short name.
std::string Velkar::_serviceId(std::string_view unitName) const {
    std::string id;
    id.reserve(_clientId.size() + 1 + unitName.size());
    id += _clientId;
    id += '-';
    id += unitName;
    return id;
}

// The pointer is not owned and is null for an id of the other stack or an unknown one.
Nadrel* Velkar::_unit(const std::string& serviceId) const {
    auto it = _velkarUnits.find(serviceId);
    return it == _velkarUnits.end() ? nullptr : it->second.get();
}

// Local profiles are the stack's own business: their unit changes queue no source response in
// _powerUnitStateChanged, and ending one does not halt the power flow client.
bool Velkar::_isLocal(std::string_view profileId) {
    return std::find(_LOCAL_PROFILES.begin(), _LOCAL_PROFILES.end(), profileId) !=
           _LOCAL_PROFILES.end();
}

// The pointer is valid only while the profile is stored. Code that suspends or may remove the
// profile must hold the shared_ptr or look it up again.
Sulvane* Velkar::findProfile(std::string_view profileId) {
    auto it = _sulvanes.find(std::string(profileId));
    return it == _sulvanes.end() ? nullptr : it->second.get();
}

// Null has two sources, no entry at all and an entry stored empty by _createStackProfile. Both
// mean that the next unit linked becomes the primary unit.
std::shared_ptr<PrimaryUnitData> Velkar::primaryUnit(const std::string& profileId) const {
    auto it = _primaryUnits.find(profileId);
    return it == _primaryUnits.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- hub link

boost::asio::awaitable<void> Velkar::_onDravonMessage(std::string msgType, Json payload,
                                                      bool /*isResponse*/) {
    // Each branch parses its payload before acting, so a malformed message is logged and dropped
    // with nothing changed. The request is moved into the handler because that coroutine may
    // suspend for a long time.
    if (msgType == SOURCE_REQUEST) {
        PowerProfileSourceRequest request;
        try {
            request = buildRecord<PowerProfileSourceRequest>(payload);
        } catch (const std::exception& e) {
            _logEvent(LogLevel::Error, {}, "Dropped invalid %s: %s", msgType, e.what());
            co_return;
        }
        // Left empty when there is nothing to report yet. For a CREATE or TERMINATE the hub then
        // hears from _powerUnitStateChanged as the units link or release.
        std::optional<PowerProfileSourceResponse> answer;
        const auto& action = request.profileAction;
        if (action == PowerProfileAction::CREATE || action == PowerProfileAction::TEST) {
            answer = co_await _createStackProfile(std::move(request));
        } else if (action == PowerProfileAction::UPDATE) {
            answer = co_await _updateStackProfile(std::move(request));
        } else if (action == PowerProfileAction::TERMINATE) {
            answer = co_await _terminateStackProfile(std::move(request));
        } else {
            _logEvent(LogLevel::Error, {}, "Dropped %s with unknown action %s", msgType,
                      action.text());
            co_return;
        }
        if (answer) queueMessage(*answer);
        co_return;
    }
    if (msgType == SET_SERVICE_STATE) {
        SetServiceState request;
        try {
            request = framework::fromFieldMap<SetServiceState>(payload);
        } catch (const std::exception& e) {
            _logEvent(LogLevel::Error, {}, "Dropped invalid %s: %s", msgType, e.what());
            co_return;
        }
        Nadrel* unit = _unit(request.serviceId);
        if (!unit) {
            _logEvent(LogLevel::Error, {}, "Dropped %s for unknown service %s", msgType,
                      request.serviceId);
            co_return;
        }
        // A hub FAULT is remembered only when the unit was not faulted already. So if the self
        // check has set FAULT and the hub later sends READY, _hubFaults holds no entry, the erase
        // below returns 0 and the unit stays out of service.
        if (request.status == ServiceState::FAULT) {
            if (unit->serviceState() != ServiceState::FAULT) {
                _hubFaults.insert(request.serviceId);
                unit->setServiceState(request.status);
            }
        } else if (unit->serviceState() == ServiceState::FAULT) {
            // The hub's own verdict passes; the stack's faults stay.
            if (_hubFaults.erase(request.serviceId) == 0) co_return;
            unit->clearFault(request.status);
        } else {
            unit->setServiceState(request.status);
        }
        // Entries exist only once _sendBootNotification has filled the map. Before that the state
        // is kept in the unit alone and is read from there when the notification is built.
        auto capability = _presentCapabilityData.find(request.serviceId);
        if (capability != _presentCapabilityData.end())
            capability->second.serviceStatus = request.status;
        co_return;
    }
    _logEvent(LogLevel::Error, {}, "Received unknown message type " + msgType);
}

// A single worker takes the messages one at a time, so they go out in the order in which they were
// queued, and callers need not wait for the link.
boost::asio::awaitable<void> Velkar::_sendMessageWorker() {
    for (;;) {
        OutgoingMessage message = co_await _messageQueue.get();
        try {
            co_await _wsClient->sendMessage(message.messageType, std::move(message.payload));
        } catch (const std::exception& e) {
            // Cancellation arrives as an exception too. It has to leave the loop, or the
            // destructor's cancel would be logged as a failed send and the worker would go on.
            if (framework::isCancellation(std::current_exception())) throw;
            // One lost record must not end the stack's hub messaging for good.
            _logEvent(LogLevel::Error, {}, "Failed to send %s: %s", message.messageType,
                      exceptionText(e));
        }
    }
}

// Takes the short unit name and adds the client id itself; a service id passed here would carry
// the prefix twice.
void Velkar::_sendStatusNotification(const std::string& powerUnit, std::string msgType,
                                     Json msgData) {
    queueMessage(StatusNotification{.issuerId = _serviceId(powerUnit),
                                    .role = ClientRole::POWER_STACK,
                                    .component = SystemComponent::POWER_MODULE,
                                    .msgType = std::move(msgType),
                                    .msgData = std::move(msgData)});
}

void Velkar::_sendPowerProfileSourceResponse(const Sulvane& profile) {
    // Refreshed first because _powerUnitStateChanged compares the current free units with this
    // list to decide whether the hub needs another response.
    _freeUnits = _getFreeUnits();
    queueMessage(PowerProfileSourceResponse{
        .profileId = profile.profileId,
        .profileState = profile.responseCode,
        .freeUnits = _freeUnits,
        .synchronizedUnits = profile.synchronizedUnits,
        .presentCurrentRanges = profile.presentCurrentRanges,
        .presentPowerRanges = profile.presentPowerRanges,
        .presentVoltageRange = profile.presentVoltageRange.value_or(domain::Range{0.0, 0.0})});
}

void Velkar::_onModuleError(const domain::PowerModuleErrorMsg& msg) {
    _logEvent(LogLevel::Debug, msg.affectedPowerUnit, "Received module error %s", msg.errorInfo);
    _sendStatusNotification(msg.affectedPowerUnit, msg);
}

// Takes the unit out of service, asks it to release and reports the fault. The stored flag says
// whether the fault lasts until a reset; once true it stays true for further faults of the same
// unit, since it is only ever combined with "or".
void Velkar::_acRelayFault(Nadrel& unit, const Nadrel::AcRelayFault& fault) {
    const std::string serviceId = _serviceId(unit.name());
    // A unit out of service for another cause (the self check) stays out as well.
    const bool faultedBefore =
        unit.serviceState() == ServiceState::FAULT && !_acRelayFaults.contains(serviceId);
    // operator[] inserts the entry, as false, if there is none. faultedBefore must therefore be
    // worked out above this line, or the new entry would hide a fault that came from elsewhere.
    bool& welded = _acRelayFaults[serviceId];
    welded = welded || fault.welded || faultedBefore;
    const std::string text = unit.name() + ": " + fault.text;
    _logEvent(LogLevel::Error, unit.name(), "%s: unit out of service %s", fault.text,
              welded ? "until a reset" : "until its feedback agrees again");
    unit.setServiceState(ServiceState::FAULT);
    // The fault now belongs to the stack. Without this a later READY from the hub would find its
    // own entry and put the unit back into service.
    _hubFaults.erase(serviceId);
    // RELEASE is accepted in service state FAULT, so the order of the two calls does no harm. A
    // unit whose target is IDLE is already on its way out or there.
    if (unit.targetState() != VelkarUnitState::IDLE) unit.setNewState(VelkarUnitState::RELEASE);
    auto capability = _presentCapabilityData.find(serviceId);
    if (capability != _presentCapabilityData.end()) {
        capability->second.serviceStatus = ServiceState::FAULT;
        _hwLimitsQueue.put(unit.name());
    }
    // On the router the central system hears of it (all in one) and _onModuleError passes it
    // on to the hub.
    const domain::PowerModuleErrorMsg error{.errorInfo = text, .affectedPowerUnit = unit.name()};
    // One way or the other, not both: the router hands the message to _onModuleError, which sends
    // the status notification, so sending it here as well would report the fault twice.
    if (_router)
        _router->send(error);
    else
        _sendStatusNotification(unit.name(), error);
}

// Does not look at the stored flag, so the caller has to make sure that the fault is not one that
// lasts until a reset. With the hub link up the unit returns to READY; otherwise to BOOT, the
// state that _sendBootNotification gives to units that are not faulted.
void Velkar::_acRelayRecovered(Nadrel& unit) {
    const std::string serviceId = _serviceId(unit.name());
    _acRelayFaults.erase(serviceId);
    const ServiceState state = _wsClient->isConnected() ? ServiceState::READY : ServiceState::BOOT;
    _logEvent(LogLevel::Info, unit.name(),
              "AC relay feedback agrees with its command again: back in service");
    unit.clearFault(state);
    auto capability = _presentCapabilityData.find(serviceId);
    if (capability != _presentCapabilityData.end()) {
        capability->second.serviceStatus = state;
        _hwLimitsQueue.put(unit.name());
    }
}

void Velkar::_forwardLogEntry(const std::string& logSource, const framework::LogEntryMsg& logMsg) {
    _logEvent(LogLevel::Debug, logSource, "Received charge log entry %s", logMsg.text);
    _sendStatusNotification(logSource, logMsg);
}

void Velkar::_onDravonConnectionLoss() {
    _logEvent(LogLevel::Error, {}, "Websocket connection lost. All active profiles are stopped.");
    // The profiles are copied out first, because _terminateAndRemovePus can erase from _sulvanes,
    // which would break a loop running over the map itself. The shared pointers also keep each
    // profile alive until its turn is over.
    std::vector<std::shared_ptr<Sulvane>> profiles;
    for (const auto& [id, profile] : _sulvanes) profiles.push_back(profile);
    for (const auto& profile : profiles) _terminateAndRemovePus(*profile);
    // A second loss while a reconnect is still running starts no further task.
    if (!_reconnectTask || _reconnectTask->done()) {
        // The object is handed over as a parameter, not captured: the lambda is a temporary that
        // ends with this statement, while a coroutine's parameters are kept in its frame until it
        // finishes.
        _reconnectTask = framework::Task::create(
            _loop,
            [](Velkar* self) -> boost::asio::awaitable<void> {
                co_await self->_sendBootNotification();
            }(this),
            "Velkar-ReconnectTask");
        _reconnectTask->addDoneCallback(framework::handleTaskResultShouldStop);
    }
}

// Stops only the named profile. An empty id, or one that has already been removed, is ignored, so
// a late report does nothing.
void Velkar::_onPowerFlowConnectionLoss(const std::string& profileId) {
    if (profileId.empty()) return;
    Sulvane* profile = findProfile(profileId);
    if (!profile) return;
    _logEvent(LogLevel::Error, {},
              "Connection to power flow client lost. Stop power on profile " + profileId);
    _terminateAndRemovePus(*profile);
}

// Rebuilds the capability data from the units and opens the connection with it. It returns false
// at once when the link is already up, leaving service states and data as they are; otherwise the
// result is that of startConnection.
boost::asio::awaitable<bool> Velkar::_sendBootNotification() {
    if (_wsClient->isConnected()) {
        _logEvent(LogLevel::Info, {},
                  "Websocket connection is already running. Skip boot notification.");
        co_return false;
    }
    _logEvent(LogLevel::Debug, {}, "Starting websocket connection");
    // Hub faults are lifted before the loop below reads the service states, so those units are
    // announced as BOOT, while units the stack itself put into FAULT are announced as FAULT.
    _presentCapabilityData.clear();
    // A FAULT the hub set is its verdict on the link that is gone; the stack's own faults stay.
    for (const auto& id : _hubFaults)
        if (Nadrel* unit = _unit(id)) unit->clearFault(ServiceState::BOOT);
    _hubFaults.clear();
    for (const auto& [serviceId, unit] : _velkarUnits) {
        if (unit->serviceState() != ServiceState::FAULT) unit->setServiceState(ServiceState::BOOT);
        _presentCapabilityData.insert_or_assign(
            serviceId, PowerUnitData{.serviceId = serviceId,
                                     .serviceStatus = unit->serviceState(),
                                     .powerRange = unit->hardwareLimitedPowerRange(),
                                     .voltageRange = unit->hardwareLimitedVoltageRange(),
                                     .currentRange = unit->hardwareLimitedCurrentRange(),
                                     .minRequiredCurrent = unit->minimumCurrent()});
    }
    const BootNotification boot{.clientId = _clientId,
                                .role = ClientRole::POWER_STACK,
                                .capabilityData = toCapabilityData(_presentCapabilityData)};
    co_return co_await _wsClient->startConnection(boot);
}

// ---------------------------------------------------------------- profiles

bool Velkar::_hasForeignUnit(const PowerProfileSourceRequest& request) const {
    // True as soon as one assigned unit belongs to the other stack, which makes the profile a
    // shared one; an empty list gives false.
    return std::any_of(request.assignedUnits.begin(), request.assignedUnits.end(),
                       [this](const std::string& id) { return !_velkarUnits.contains(id); });
}

// Works out who may send set-points for the profile and up to which voltage. On a two-stack device
// the first assigned unit decides: with [other stack's unit, own unit] the requests come from the
// other stack's host, with the order reversed they come from the consumer's address.
net::PowerFlowAdmission Velkar::_admissionOf(const PowerProfileSourceRequest& request) const {
    // The stack that holds a shared profile's first unit forwards the consumer's stream here.
    const bool forwarded = _twoStackVariant && !request.assignedUnits.empty() &&
                           !_velkarUnits.contains(request.assignedUnits.front());
    // The highest limit among all units of the stack, not just the assigned ones. When no unit
    // gives a limit above 0, the voltage is left unbounded and not bounded to 0.
    double maxVoltage = 0.0;
    for (const auto& [id, unit] : _velkarUnits)
        maxVoltage = std::max(maxVoltage, unit->hardwareLimitedVoltageRange().second);
    constexpr double unbound = std::numeric_limits<double>::infinity();
    // The current is not bound here: the units' present ranges bound each share every cycle,
    // and a shared profile's request covers both stacks.
    return {.consumerHost = forwarded && !_otherStack.host.empty()
                                ? _otherStack.host
                                : request.consumerAddress.value_or(std::string()),
            .maxVoltage = maxVoltage > 0.0 ? maxVoltage : unbound};
}

// Stores the profile, decides what its units synchronise to and asks them to link. An id already
// in use is refused without touching the existing profile. Only a power profile that finds heating
// active suspends here; request is taken by value so that it survives this wait.
boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> Velkar::_createStackProfile(
    PowerProfileSourceRequest request) {
    if (_sulvanes.contains(request.profileId)) {
        _logEvent(LogLevel::Error, {},
                  "Power profile " + request.profileId +
                      " already exists. This should not be "
                      "possible!");
        co_return PowerProfileSourceResponse{
            .profileId = request.profileId,
            .profileState = PowerProfileResponseCode::REQUEST_INVALID};
    }
    auto profile = std::make_shared<Sulvane>();
    profile->profileId = request.profileId;
    profile->profileAction = request.profileAction;
    profile->responseCode = PowerProfileResponseCode::OK;
    // Units of the other stack and repeats are dropped, so every id in assignedUnits can be looked
    // up in _velkarUnits without a further test.
    for (const auto& id : request.assignedUnits)
        if (_velkarUnits.contains(id) && !contains(profile->assignedUnits, id))
            profile->assignedUnits.push_back(id);
    profile->assignedGridPowerRange = request.assignedGridPowerRange;
    // A shared profile carries one set-point per stack, keyed by client id. A request without an
    // entry for this stack falls back to the default.
    auto share = request.assignedSetPoint.find(_clientId);
    profile->assignedSetPoint =
        share == request.assignedSetPoint.end() ? DEFAULT_SETPOINT : share->second;
    if (_powerFlowServer) _powerFlowServer->addActivePowerProfile(profile->profileId, _admissionOf(request));
    // Stored before the wait for heating below, so a TERMINATE that arrives meanwhile finds the
    // profile and a second CREATE with the same id is refused.
    _sulvanes.insert_or_assign(profile->profileId, profile);

    switch (_profileKind(request)) {
        case ProfileKind::Test: {
            // A test has no real line to follow, so the units get primary data that read as a line
            // already at the upper voltage with a load applied. For a range of (200, 800) both
            // voltages are 800. This case returns directly, as the code after the switch would
            // replace the entry.
            const double testVoltage = request.assignedVoltageRange.second;
            _primaryUnits.insert_or_assign(
                profile->profileId,
                std::make_shared<PrimaryUnitData>(PrimaryUnitData{.measuredVoltage = testVoltage,
                                                                  .maxEvVoltage = testVoltage,
                                                                  .inOpenLoad = false}));
            _logEvent(LogLevel::Info, {},
                      fmt::format("Created test profile {} with {} and voltage of {:.1f}V",
                                  profile->profileId, joined(profile->assignedUnits), testVoltage));
            co_return _maintainPowerUnits(*profile);
        }
        case ProfileKind::Local:
            _logEvent(LogLevel::Info, {},
                      "Created local profile " + profile->profileId + " with " +
                          joined(profile->assignedUnits));
            break;
        case ProfileKind::Power:
            _logEvent(LogLevel::Info, {}, "Created power profile " + profile->profileId);
            // Wakes applyHeatingCycle, which ends the heating profile and then sets
            // _heatingStopped, the event that the wait below depends on.
            _disableHeating.set();
            if (_sulvanes.contains(std::string(HEATING_PROFILE_ID))) {
                // Other messages are handled during this wait, so the profile may be terminated or
                // even replaced under the same id. The local shared_ptr keeps this one alive for
                // the comparison afterwards, and the unit list is passed as a copy because a
                // TERMINATE clears the original.
                const bool freed = co_await _waitForUnitsAfterHeating(profile->assignedUnits);
                if (!freed) {
                    PowerProfileSourceResponse refused{
                        .profileId = profile->profileId,
                        .profileState = PowerProfileResponseCode::ERROR};
                    co_return refused;
                }
                // Terminated meanwhile: nothing is left to link.
                if (findProfile(profile->profileId) != profile.get() ||
                    profile->profileAction == PowerProfileAction::TERMINATE)
                    co_return std::nullopt;
            }
            break;
    }

    // Left null, the first unit linked is the primary unit. With a unit on the other stack an
    // entry is created even though nothing is linked here yet, so the units of this stack join as
    // additional units.
    std::shared_ptr<PrimaryUnitData> primary;
    if (_hasForeignUnit(request)) {
        _logEvent(LogLevel::Info, {},
                  "Using external primary power unit for profile " + profile->profileId);
        primary = std::make_shared<PrimaryUnitData>();
        primary->maxEvVoltage = request.assignedVoltageRange.second;
    } else {
        _logEvent(LogLevel::Debug, {}, "%s: Starting with no primary power unit",
                  profile->profileId);
    }
    _primaryUnits.insert_or_assign(profile->profileId, std::move(primary));
    co_return _maintainPowerUnits(*profile);
}

// TEST is checked first, so it wins over a local id.
Velkar::ProfileKind Velkar::_profileKind(const PowerProfileSourceRequest& request) {
    if (request.profileAction == PowerProfileAction::TEST) return ProfileKind::Test;
    if (_isLocal(request.profileId)) return ProfileKind::Local;
    return ProfileKind::Power;
}

boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> Velkar::_updateStackProfile(
    PowerProfileSourceRequest request) {
    auto found = _sulvanes.find(request.profileId);
    if (found == _sulvanes.end()) {
        _logEvent(LogLevel::Error, {},
                  "Power profile " + request.profileId + " does not exist. No update possible!");
        co_return PowerProfileSourceResponse{
            .profileId = request.profileId,
            .profileState = PowerProfileResponseCode::REQUEST_INVALID};
    }
    // Refused before the profile is touched: without a second stack, units from elsewhere cannot
    // be served.
    if (_hasForeignUnit(request) && !_twoStackVariant) {
        co_return PowerProfileSourceResponse{
            .profileId = request.profileId,
            .profileState = PowerProfileResponseCode::REQUEST_INVALID};
    }
    if (_hasForeignUnit(request)) _startLinkToOtherStack(request);
    // Registered again because the first assigned unit may have changed, and with it the host from
    // which the requests come.
    if (_powerFlowServer && _profileKind(request) == ProfileKind::Power)
        _powerFlowServer->addActivePowerProfile(request.profileId, _admissionOf(request));
    std::shared_ptr<Sulvane> keep = found->second;
    Sulvane& profile = *keep;
    profile.profileAction = request.profileAction;
    // Must run while profile.assignedUnits still holds the old list. With {a, b} assigned and {b,
    // c} requested, a goes to unassignedUnits and the new list is {b, c}; _maintainPowerUnits then
    // releases a and links c.
    for (const auto& id : profile.assignedUnits)
        if (!contains(request.assignedUnits, id) && !contains(profile.unassignedUnits, id))
            profile.unassignedUnits.push_back(id);
    // One assigned again is no longer to be released.
    std::erase_if(profile.unassignedUnits,
                  [&](const std::string& id) { return contains(request.assignedUnits, id); });
    std::vector<std::string> assigned;
    for (const auto& id : request.assignedUnits)
        if (_velkarUnits.contains(id) && !contains(assigned, id)) assigned.push_back(id);
    // The hub repeats the units in every update: one that leaves them as they are keeps the
    // list the synchronized units share.
    if (assigned != profile.assignedUnits) {
        profile.assignedUnits = std::move(assigned);
        // The lists now differ, so _unitLeftProfile must stop removing a released unit from the
        // assigned list until both match again.
        profile.unitListsShared = false;
    }
    profile.presentUnits.clear();
    for (const auto& id : request.presentUnits)
        if (_velkarUnits.contains(id) && !contains(profile.presentUnits, id))
            profile.presentUnits.push_back(id);
    profile.assignedGridPowerRange = request.assignedGridPowerRange;
    auto share = request.assignedSetPoint.find(_clientId);
    profile.assignedSetPoint =
        share == request.assignedSetPoint.end() ? DEFAULT_SETPOINT : share->second;
    // Passed on only when it differs from the stored range, and only to the first assigned unit.
    // The lookup needs no null test, since foreign ids were filtered out above.
    if (request.assignedVoltageRange != profile.assignedVoltageRange) {
        profile.assignedVoltageRange = request.assignedVoltageRange;
        if (!profile.assignedUnits.empty())
            _unit(profile.assignedUnits.front())
                ->setMaxAllowedVoltage(profile.assignedVoltageRange.second);
    }
    if (auto refused = _maintainPowerUnits(profile)) co_return refused;
    // Called for its effect on the stored ranges, which the answer below reports; whether they
    // changed does not matter, as an UPDATE is answered either way.
    _presentRangesChanged(profile);
    _freeUnits = _getFreeUnits();
    co_return PowerProfileSourceResponse{
        .profileId = profile.profileId,
        .profileState = PowerProfileResponseCode::OK,
        .freeUnits = _freeUnits,
        .synchronizedUnits = profile.synchronizedUnits,
        .presentCurrentRanges = profile.presentCurrentRanges,
        .presentPowerRanges = profile.presentPowerRanges,
        .presentVoltageRange = profile.presentVoltageRange.value_or(domain::Range{0.0, 0.0})};
}

// Only the stack that holds the first assigned unit opens the link. It is called for every update
// of a shared profile, so a link already active makes it return without doing anything.
void Velkar::_startLinkToOtherStack(const PowerProfileSourceRequest& request) {
    if (!_powerFlowClient || request.assignedUnits.empty() ||
        !_velkarUnits.contains(request.assignedUnits.front()) ||
        _powerFlowClient->communicationActive())
        return;
    if (_otherStack.host.empty()) {
        _logEvent(LogLevel::Error, request.profileId,
                  "No address of the other power stack: its share of the profile gets no requests");
        return;
    }
    _logEvent(LogLevel::Info, request.profileId, "Starting power flow link to %s:%s",
              _otherStack.host, _otherStack.port);
    _powerFlowClient->startConnection(request.profileId, _otherStack.host, _otherStack.port,
                                      POWER_FLOW_UPDATE_INTERVAL, POWER_FLOW_PROTOCOL_TIMEOUT);
}

// Brings the units in line with the profile's lists: releases the dropped units, then asks for
// those assigned but not yet synchronized. An empty result means success, otherwise it is the
// refusal for the hub. Calling it repeatedly is expected, since a unit still ramping up counts as
// one to add each time.
std::optional<PowerProfileSourceResponse> Velkar::_maintainPowerUnits(Sulvane& affectedProfile) {
    // First, and also when the new units are refused: a dropped unit is no longer among the
    // present units, so the control loop would leave it on its last set-point.
    _removePusFromProfile(affectedProfile.unassignedUnits, affectedProfile);
    std::vector<std::string> toAdd;
    for (const auto& id : affectedProfile.assignedUnits)
        if (!contains(affectedProfile.synchronizedUnits, id)) toAdd.push_back(id);
    if (!toAdd.empty()) {
        // One held unit refuses the whole addition. If a and b are to be added and b is
        // synchronized in another profile, neither is linked now and b also leaves this profile's
        // assignedUnits, while a stays there and is tried at the next call.
        std::vector<std::string> held;
        for (const auto& id : toAdd)
            for (const auto& [profileId, profile] : _sulvanes)
                if (contains(profile->synchronizedUnits, id)) {
                    held.push_back(id);
                    break;
                }
        if (!held.empty()) {
            std::erase_if(affectedProfile.assignedUnits,
                          [&](const std::string& id) { return contains(held, id); });
            affectedProfile.responseCode = PowerProfileResponseCode::ERROR;
            _logEvent(LogLevel::Error, {},
                      affectedProfile.profileId +
                          ": The following units assigned to this profile are still linked to "
                          "another profile: " +
                          setText(held) +
                          ". These units should be released first from the other profile! "
                          "(responseCode=PowerProfileResponseCode.ERROR)");
            return PowerProfileSourceResponse{.profileId = affectedProfile.profileId,
                                              .profileState = PowerProfileResponseCode::ERROR};
        }
        // Asked only when there are units to add, so units already linked are not affected.
        // assignedUnits is left as it is, which lets the next update try the same units again.
        if (_gridCodeLimitsExceeded && _gridCodeLimitsExceeded()) {
            // Once per refusal in a row: the hub repeats its update while the exception lasts.
            if (affectedProfile.responseCode != PowerProfileResponseCode::ERROR) {
                // The response code doubles as the memory that the refusal has been logged. It is
                // reset to OK by the next call that succeeds, after which a new refusal is logged
                // again.
                affectedProfile.responseCode = PowerProfileResponseCode::ERROR;
                _logEvent(LogLevel::Error, {},
                          affectedProfile.profileId + ": Fail to link units " + setText(toAdd) +
                              " due to grid codes exception");
            }
            return PowerProfileSourceResponse{.profileId = affectedProfile.profileId,
                                              .profileState = PowerProfileResponseCode::ERROR};
        }
        _linkPusToProfile(toAdd, affectedProfile);
    }
    affectedProfile.responseCode = PowerProfileResponseCode::OK;
    _logDataLine(affectedProfile);
    return std::nullopt;
}

// Only a unit in IDLE or RELEASE is asked to link. For any other state the call just logs; the
// unit is not synchronized, so the next _maintainPowerUnits finds it again and retries.
void Velkar::_linkPusToProfile(const std::vector<std::string>& pusToAdd, Sulvane& profile) {
    for (const auto& id : pusToAdd) {
        Nadrel* unit = _unit(id);
        if (!unit) continue;
        const VelkarUnitState state = unit->currentState();
        if (state == VelkarUnitState::IDLE || state == VelkarUnitState::RELEASE) {
            const std::shared_ptr<PrimaryUnitData> entry = primaryUnit(profile.profileId);
            std::string role;
            // The role text is for the log alone; the entry passed to the unit decides how it
            // joins. TEST and heating come first because they are recognised by action and id,
            // whatever the entry holds.
            if (profile.profileAction == PowerProfileAction::TEST) {
                role = " as additional unit. Profile has fake primary unit";
            } else if (profile.profileId == HEATING_PROFILE_ID) {
                role = " as heating unit. Profile uses no primary unit data";
            } else if (!entry) {
                role = " as primary unit.";
            } else if (profile.synchronizedUnits.empty()) {
                role = " as additional unit. Profile has present units on external power stack";
            } else {
                role = " as additional unit. Profile has internal primary unit " +
                       profile.synchronizedUnits.front();
            }
            _logEvent(LogLevel::Info, unit->name(),
                      "Add unit to power profile " + profile.profileId + role);
            // Set before the target state, since it determines whether the unit goes directly to
            // LINKED or first waits for the load and ramps up.
            unit->setPrimaryPowerUnit(entry);
            unit->setNewState(VelkarUnitState::LINKED);
        } else if (state == VelkarUnitState::RAMP_UP) {
            _logEvent(LogLevel::Debug, unit->name(), "Unit is still ramping-up. (profile: %s)",
                      profile.profileId);
        } else {
            _logEvent(LogLevel::Info, unit->name(),
                      "Unit is in state " + std::string(toText(state)) +
                          " and cannot be linked (yet) to profile " + profile.profileId);
        }
    }
}

// Only asks the units to release. They stay in the profile's lists until they report RELEASE or
// IDLE through _powerUnitStateChanged, so the caller must not count them as free on return.
void Velkar::_removePusFromProfile(const std::vector<std::string>& pusToRemove,
                                   const Sulvane& profile) {
    for (const auto& id : pusToRemove) {
        Nadrel* unit = _unit(id);
        if (!unit) continue;
        switch (unit->currentState()) {
            case VelkarUnitState::INITIALIZATION:
            case VelkarUnitState::WAIT_FOR_LOAD_APPLICATION:
            case VelkarUnitState::RAMP_UP:
            case VelkarUnitState::LINKED:
                // All four states, from initialising to linked, can still carry or build up
                // voltage, so each is sent through the unit's own release path.
                unit->setNewState(VelkarUnitState::RELEASE);
                break;
            case VelkarUnitState::RAMP_DOWN:
                _logEvent(
                    LogLevel::Debug, id,
                    "Failed to release unit. Unit is already in ramp-down state. (profile=%s)",
                    profile.profileId);
                break;
            case VelkarUnitState::IDLE:
            case VelkarUnitState::RELEASE:
                // Asked to link but not started yet: without this the unit would go on to LINKED
                // for a profile that no longer holds it, its relay closed.
                if (unit->targetState() == VelkarUnitState::LINKED) {
                    _logEvent(LogLevel::Info, id, "Link cancelled before it started. (profile=%s)",
                              profile.profileId);
                    // The state is IDLE or RELEASE in this branch, and setNewState accepts both in
                    // every service state. Target and present state then agree again, and the unit
                    // has nothing left to do.
                    unit->setNewState(unit->currentState());
                    break;
                }
                _logEvent(LogLevel::Info, id,
                          "Failed to set unit to " + std::string(toText(VelkarUnitState::RELEASE)) +
                              ". Current state is " + std::string(toText(unit->currentState())) +
                              ". (profile=" + profile.profileId + ")");
                break;
        }
    }
}

// Gives termination the same awaitable form as the other actions. It does not suspend, and of the
// request only the profile id is used.
boost::asio::awaitable<std::optional<PowerProfileSourceResponse>> Velkar::_terminateStackProfile(
    PowerProfileSourceRequest request) {
    co_return _terminateStackProfileNow(request.profileId);
}

// Marks the profile as terminated and asks its units to release. The profile itself stays stored
// until its last synchronized unit has reported, or goes at once if it has none. An unknown id is
// answered with ALREADY_CLEARED, so a repeated TERMINATE is harmless.
std::optional<PowerProfileSourceResponse> Velkar::_terminateStackProfileNow(
    const std::string& profileId) {
    auto found = _sulvanes.find(profileId);
    if (found == _sulvanes.end()) {
        _logEvent(LogLevel::Info, {},
                  "Power profile " + profileId + " does not exist. Termination not possible!");
        return PowerProfileSourceResponse{
            .profileId = profileId, .profileState = PowerProfileResponseCode::ALREADY_CLEARED};
    }
    _logEvent(LogLevel::Info, {}, "Terminating power profile " + profileId);
    // _removeIfNothingToRelease may erase the map's pointer, so this copy keeps the profile alive
    // until the function returns.
    std::shared_ptr<Sulvane> keep = found->second;
    Sulvane& profile = *keep;
    profile.profileAction = PowerProfileAction::TERMINATE;
    profile.responseCode = PowerProfileResponseCode::OK;
    if (!_isLocal(profile.profileId) && _powerFlowClient && _powerFlowClient->communicationActive())
        _powerFlowClient->haltTransmission();
    // The union of both lists: a unit still ramping up is only in the assigned one, while a unit
    // dropped by an update may be only in the synchronized one.
    std::vector<std::string> release = profile.assignedUnits;
    appendUnique(release, profile.synchronizedUnits);
    _removePusFromProfile(release, profile);
    // Once cleared, a late LINKED report finds the unit unassigned and is skipped, so a terminated
    // profile does not take it up again.
    profile.assignedUnits.clear();
    profile.unitListsShared = false;
    profile.presentUnits.clear();
    _logDataLine(profile);
    _removeIfNothingToRelease(profile);
    return std::nullopt;
}

// Used when a connection is lost. Unlike the hub's TERMINATE it neither halts the power flow
// client nor writes a data line, but the profile's units are released in the same way.
void Velkar::_terminateAndRemovePus(Sulvane& profile) {
    profile.profileAction = PowerProfileAction::TERMINATE;
    // The synchronized units too, as a TERMINATE does: one the hub dropped from the profile in
    // an update that was refused is still linked, and nobody else would release it.
    std::vector<std::string> release;
    appendUnique(release, profile.assignedUnits);
    appendUnique(release, profile.synchronizedUnits);
    _removePusFromProfile(release, profile);
    profile.assignedUnits.clear();
    profile.unitListsShared = false;
    _removeIfNothingToRelease(profile);
}

void Velkar::_removeIfNothingToRelease(const Sulvane& profile) {
    // A terminated profile goes once its last synchronized unit has reported its release. One
    // that has none would wait for reports that never reach it (its assigned units are gone).
    if (!profile.synchronizedUnits.empty()) return;
    // A copy, because removing the profile may destroy the object that owns the string, and the id
    // is still needed for the log.
    const std::string profileId = profile.profileId;
    _removeProfile(profileId);
    _allowHeatingWhenNoProfileLeft("Power profile " + profileId + " terminated");
}

// Drops everything kept under the id together, so a profile created later with the same id starts
// without old data. The argument must not refer to a string inside the profile, which the first
// line may destroy.
void Velkar::_removeProfile(const std::string& profileId) {
    _sulvanes.erase(profileId);
    if (_powerFlowServer) _powerFlowServer->removePowerProfile(profileId);
    _primaryUnits.erase(profileId);
    _previousAcPowers.erase(profileId);
    _loopErrors.erase(profileId);
    _nonFiniteRequests.erase(profileId);
}

// Does nothing while a profile remains or when heating is already allowed, so the message appears
// once per change.
void Velkar::_allowHeatingWhenNoProfileLeft(const std::string& reason) {
    if (!_sulvanes.empty() || !_disableHeating.is_set()) return;
    _disableHeating.clear();
    _logEvent(LogLevel::Info, {}, reason + ". Allow heating again");
}

// Compares the present ranges with those last stored and replaces them only on a change worth
// reporting. Because small differences are not stored, slow drift adds up: with a margin of 5, a
// limit going from 0 to 3 to 6 is ignored at 3 and reported at 6, measured from the stored 0.
bool Velkar::_presentRangesChanged(Sulvane& profile) {
    framework::OrderedMap<std::string, domain::Range> power;
    framework::OrderedMap<std::string, domain::Range> current;
    // Synchronized units start at (0, 0), so one that is not among the present units is reported
    // as giving nothing instead of being left out.
    for (const auto& id : profile.synchronizedUnits) {
        power.insert_or_assign(id, domain::Range{0.0, 0.0});
        current.insert_or_assign(id, domain::Range{0.0, 0.0});
    }
    for (const auto& id : profile.presentUnits) {
        const Nadrel* unit = _unit(id);
        if (!unit) continue;
        power.insert_or_assign(id, unit->powerRange());
        current.insert_or_assign(id, unit->currentRange());
    }
    // The profile's voltage is what all its synchronized units can serve: (150, 1000) and (200,
    // 920) give (200, 920). The first unit's range is taken as it is, since starting from (0, 0)
    // would hold the upper bound at 0.
    domain::Range voltage{0.0, 0.0};
    bool first = true;
    for (const auto& id : profile.synchronizedUnits) {
        const Nadrel* unit = _unit(id);
        if (!unit) continue;
        const domain::Range r = unit->voltageRange();
        voltage = first ? r
                        : domain::Range{std::max(voltage.first, r.first),
                                        std::min(voltage.second, r.second)};
        first = false;
    }

    // Equal size with every new id already stored means the same set of units. The loop below
    // relies on this, as at() throws for an id that is not there.
    bool changed = power.size() != profile.presentPowerRanges.size() ||
                   std::any_of(power.begin(), power.end(), [&](const auto& entry) {
                       return !profile.presentPowerRanges.contains(entry.first);
                   });
    for (const auto& id : profile.synchronizedUnits) {
        if (changed) break;
        changed = changedSignificantly(power.at(id), profile.presentPowerRanges.at(id),
                                       PRESENT_POWER_MARGIN);
    }
    for (const auto& id : profile.synchronizedUnits) {
        if (changed) break;
        // The test above compared only the ids of the power ranges, so the current range is looked
        // up with find, and an absent one counts as a change.
        auto stored = profile.presentCurrentRanges.find(id);
        changed = stored == profile.presentCurrentRanges.end() ||
                  changedSignificantly(current.at(id), stored->second, PRESENT_CURRENT_MARGIN);
    }
    // No margin here: any difference in the voltage range counts.
    if (!changed) changed = profile.presentVoltageRange != voltage;
    if (!changed) return false;

    profile.presentPowerRanges = std::move(power);
    profile.presentCurrentRanges = std::move(current);
    profile.presentVoltageRange = voltage;
    if (_eventLoggerEnabledFor(LogLevel::Debug)) {
        // Built only when debug output is enabled, which saves converting the whole record on
        // every change.
        const Json record = framework::toFieldMap(profile);
        _logEvent(LogLevel::Debug, {}, "new ranges for profile %s. power=%s current=%s voltage=%s",
                  profile.profileId, framework::valueText(record["presentPowerRanges"]),
                  framework::valueText(record["presentCurrentRanges"]),
                  framework::valueText(record["presentVoltageRange"]));
    }
    return true;
}

// A unit is free only if no profile lists it in any role and it is in IDLE or RELEASE. One that is
// assigned but has not started to link is therefore not offered to the hub.
std::vector<std::string> Velkar::_getFreeUnits() const {
    std::vector<std::string> free;
    for (const auto& [id, unit] : _velkarUnits) {
        const bool listed = std::any_of(_sulvanes.begin(), _sulvanes.end(), [&](const auto& e) {
            const Sulvane& p = *e.second;
            return contains(p.assignedUnits, id) || contains(p.synchronizedUnits, id) ||
                   contains(p.presentUnits, id);
        });
        const VelkarUnitState state = unit->currentState();
        if (!listed && (state == VelkarUnitState::IDLE || state == VelkarUnitState::RELEASE))
            free.push_back(id);
    }
    // Sorted so that callers can compare two results directly and see a difference only when the
    // units differ.
    std::sort(free.begin(), free.end());
    return free;
}

// ---------------------------------------------------------------- heating

boost::asio::awaitable<void> Velkar::applyHeatingCycle(std::vector<std::string> heatingPowerUnits,
                                                       framework::AsyncEvent& heatingDone) {
    // Runs one heating cycle from start to end: creates the local profile, sets heating mode,
    // waits for either event, then undoes both. Control stays in this coroutine for the whole
    // cycle, so its end is also the end of heating.
    if (_disableHeating.is_set()) {
        _logEvent(LogLevel::Info, {},
                  "Skip heating with power units. Heating is temporarily disabled.");
        co_return;
    }
    std::vector<std::string> units;
    for (const auto& given : heatingPowerUnits) {
        // Accepts a full service id or a short unit name, which gets the client id in front. Both
        // forms of the same unit end up as one entry.
        std::string id = _velkarUnits.contains(given) ? given : _serviceId(given);
        if (!_velkarUnits.contains(id)) {
            _logEvent(LogLevel::Warning, {},
                      "Heating unit " + given + " is not a unit of this stack. Skipped");
            continue;
        }
        if (!contains(units, id)) units.push_back(std::move(id));
    }
    const bool wasStopped = _heatingStopped.is_set();
    // Cleared before the profile exists, so a power profile that finds it waits for this cycle and
    // not for the end of the previous one.
    _heatingStopped.clear();
    PowerProfileSourceRequest request{.profileId = std::string(HEATING_PROFILE_ID),
                                      .profileAction = PowerProfileAction::CREATE,
                                      .assignedUnits = units};
    // A local profile is created without suspending.
    std::optional<PowerProfileSourceResponse> answer = co_await _createStackProfile(request);
    // REQUEST_INVALID means the id is already taken, and the profile found then belongs to another
    // cycle and is left alone. Another refusal does not end the cycle; the units are tried again
    // below.
    if (answer && answer->profileState == PowerProfileResponseCode::REQUEST_INVALID) {
        _logEvent(LogLevel::Warning, request.profileId, "Failed to create a profile for heating");
        // The cycle did not start: a profile waiting for the old cycle must not be refused.
        if (wasStopped) _heatingStopped.set();
        co_return;
    }

    std::exception_ptr failure;
    try {
        for (const auto& id : units) {
            _velkarUnits.at(id)->setHeatingMode(true);
            _heatingPowerUnits.insert(id);
        }
        if (Sulvane* profile = findProfile(HEATING_PROFILE_ID)) _maintainPowerUnits(*profile);
        // The events may have been set already, in which case no waiting tasks are needed.
        if (!_disableHeating.is_set() && !heatingDone.is_set()) {
            // Declared before the two tasks, so that on leaving the block they are cancelled first
            // and do not refer to an event that has gone.
            framework::AsyncEvent wake(_loop);
            const CancelOnExit waits{
                framework::Task::create(_loop, forwardEvent(_disableHeating, wake)),
                framework::Task::create(_loop, forwardEvent(heatingDone, wake))};
            co_await wake.wait();
        }
    } catch (...) {
        // Kept and thrown again at the end, so the units leave heating mode and the stop event is
        // set also when the cycle is cancelled or a step fails.
        failure = std::current_exception();
    }
    // However the wait ended, the units leave heating and the stop event is set.
    if (_disableHeating.is_set()) {
        _logEvent(LogLevel::Info, {}, "Terminate heating since charging session was started");
    } else if (failure) {
        _logEvent(LogLevel::Info, {}, "Terminate heating since the heating cycle was stopped");
    } else {
        _logEvent(LogLevel::Info, {},
                  "Terminate heating since temperature level is above maximum heating level");
    }
    request.profileAction = PowerProfileAction::TERMINATE;
    // The form without suspension is used, so nothing can interrupt the clean-up between here and
    // the stop event.
    _terminateStackProfileNow(request.profileId);
    for (const auto& id : units) _velkarUnits.at(id)->setHeatingMode(false);
    // Says that the units have been asked to release, not that they have done so;
    // _waitForUnitsAfterHeating therefore checks their states afterwards.
    _heatingStopped.set();
    if (failure) std::rethrow_exception(failure);
}

// Waits in two stages, each with its own time-out: first for the heating cycle to end, then for
// the given units to reach IDLE or RELEASE. Every id must be a unit of this stack, as at() throws
// otherwise. An empty list succeeds as soon as heating has stopped.
boost::asio::awaitable<bool> Velkar::_waitForUnitsAfterHeating(
    std::vector<std::string> powerUnits) {
    if (!co_await _heatingStopped.wait(STOP_HEATING_TIMEOUT)) {
        _logEvent(LogLevel::Info, {},
                  "Failed to some of the heating units before starting a new profile");
        co_return false;
    }
    _logEvent(LogLevel::Info, {}, "Heating task stopped successfully");
    const double start = _loop.monotonic();
    for (;;) {
        const bool free = std::all_of(powerUnits.begin(), powerUnits.end(), [&](const auto& id) {
            const VelkarUnitState state = _velkarUnits.at(id)->currentState();
            return state == VelkarUnitState::IDLE || state == VelkarUnitState::RELEASE;
        });
        if (free) {
            _logEvent(LogLevel::Info, {}, "Successfully released required units from heating.");
            co_return true;
        }
        std::string states = "[";
        for (const auto& id : powerUnits) {
            if (states.size() > 1) states += ", ";
            states += toText(_velkarUnits.at(id)->currentState());
        }
        states += ']';
        _logEvent(LogLevel::Info, {}, states);
        // The last sleep is cut to the time left, so with 0.04 s remaining the states are looked
        // at once more at the deadline and not 0.06 s after it. The small bound absorbs rounding,
        // which could otherwise cause extra rounds of almost no length.
        const double left = UNITS_RELEASED_AFTER_HEATING_TIMEOUT - (_loop.monotonic() - start);
        if (left <= 1e-9) {
            _logEvent(LogLevel::Info, {},
                      "Failed to some of the heating units before starting a new profile");
            co_return false;
        }
        co_await _loop.sleep(std::min(0.1, left));
    }
}

// ---------------------------------------------------------------- units

boost::asio::awaitable<void> Velkar::_powerUnitStateChanged(std::string powerUnitName,
                                                            VelkarUnitState newState) {
    // The counterpart of _maintainPowerUnits: here the lists take in what a unit has actually
    // done. Each profile that names the unit is updated, then the hub is told if something it can
    // see has changed.
    const std::string serviceId = _serviceId(powerUnitName);
    std::vector<std::shared_ptr<Sulvane>> touched;
    for (const auto& [id, profile] : _sulvanes)
        if (contains(profile->synchronizedUnits, serviceId) ||
            contains(profile->assignedUnits, serviceId) ||
            contains(profile->unassignedUnits, serviceId))
            touched.push_back(profile);

    std::vector<std::string> finished;
    for (const auto& keep : touched) {
        Sulvane& profile = *keep;
        // A copy from before the update, so that a change of members or of their order can be
        // noticed below even when the ranges stay the same.
        const std::vector<std::string> synchronizedBefore = profile.synchronizedUnits;
        const bool released =
            newState == VelkarUnitState::IDLE || newState == VelkarUnitState::RELEASE;
        if (released) {
            _unitLeftProfile(profile, serviceId, newState);
        } else if (newState == VelkarUnitState::LINKED &&
                   contains(profile.assignedUnits, serviceId)) {
            _unitLinkedToProfile(profile, serviceId);
        } else if (newState == VelkarUnitState::LINKED) {
            continue;  // linked, but not for this profile
        }
        const bool fullySynchronized = _shareUnitListsWhenFullySynchronized(profile);
        if (profile.profileId == SELF_CHECK_PROFILE_ID) {
            if (newState == VelkarUnitState::LINKED) _unitPassedSelfCheck(profile, serviceId);
        } else if (profile.profileId == HEATING_PROFILE_ID && released) {
            _heatingPowerUnits.erase(serviceId);
        }
        // Called on its own line because it also stores the new ranges; inside the condition below
        // it could be skipped by short-circuit evaluation once moved behind another term.
        const bool rangesChanged = _presentRangesChanged(profile);
        if (rangesChanged || fullySynchronized || _getFreeUnits() != _freeUnits ||
            profile.synchronizedUnits != synchronizedBefore) {
            profile.responseCode = PowerProfileResponseCode::OK;
            if (!_isLocal(profile.profileId)) _sendPowerProfileSourceResponse(profile);
        }
        _logDataLine(profile);
        if (profile.profileAction == PowerProfileAction::TERMINATE &&
            profile.synchronizedUnits.empty())
            finished.push_back(profile.profileId);
    }
    // Done after every touched profile has been updated, and with copied ids, since the removal
    // may destroy the profiles' own strings.
    for (const auto& id : finished) _removeProfile(id);
    if (!finished.empty())
        _allowHeatingWhenNoProfileLeft(powerUnitName + " in state " +
                                       std::string(toText(newState)));
    co_return;
}

// Handles RELEASE and IDLE alike. A unit usually passes through both, so the second report finds
// it gone from the synchronized list and is only logged.
void Velkar::_unitLeftProfile(Sulvane& profile, const std::string& serviceId,
                              VelkarUnitState newState) {
    if (contains(profile.synchronizedUnits, serviceId)) {
        std::erase(profile.synchronizedUnits, serviceId);
        // Without this a released unit would still be assigned but not synchronized, and the next
        // _maintainPowerUnits would link it again. With both lists at {a, b} and b released, both
        // become {a}. While the lists are not shared, the assignment stands and b may be linked
        // again.
        if (profile.unitListsShared) std::erase(profile.assignedUnits, serviceId);
        _logEvent(LogLevel::Debug, serviceId,
                  "Removed power unit from synchronized units (profile=%s)", profile.profileId);
    } else {
        _logEvent(LogLevel::Info, serviceId,
                  "Power unit went to %s but was never synchronized (profile=%s)",
                  std::string(toText(newState)), profile.profileId);
    }
    std::erase(profile.unassignedUnits, serviceId);
}

void Velkar::_unitLinkedToProfile(Sulvane& profile, const std::string& serviceId) {
    // The first unit to link gives the profile a fresh record, so units linked after it find an
    // entry and join as additional units.
    if (profile.synchronizedUnits.empty())
        _primaryUnits.insert_or_assign(profile.profileId, std::make_shared<PrimaryUnitData>());
    if (!contains(profile.synchronizedUnits, serviceId))
        profile.synchronizedUnits.push_back(serviceId);
    _logEvent(LogLevel::Debug, serviceId, "Added power unit to present units (profile=%s)",
              profile.profileId);
}

void Velkar::_unitPassedSelfCheck(const Sulvane& profile, const std::string& serviceId) {
    // A unit that is no longer awaited, because it passed or failed before, is ignored; the check
    // ends with the last unit awaited.
    if (!_pusInSelfCheck.erase(serviceId) || !_pusInSelfCheck.empty()) return;
    _selfCheckFinished.set();
    _logEvent(LogLevel::Info, {},
              "Self check successful. All configured units are present on the system: " +
                  joined(profile.assignedUnits));
}

// Compares sorted copies, so order does not matter: synchronized {b, a} and assigned {a, b} match,
// and the synchronized list becomes {a, b}. Two empty lists match as well. It returns true on each
// call while they match, not just the first time.
bool Velkar::_shareUnitListsWhenFullySynchronized(Sulvane& profile) {
    std::vector<std::string> synchronized = profile.synchronizedUnits;
    std::vector<std::string> assigned = profile.assignedUnits;
    std::sort(synchronized.begin(), synchronized.end());
    std::sort(assigned.begin(), assigned.end());
    if (synchronized != assigned) return false;
    // The synchronized units take the assigned order.
    profile.synchronizedUnits = profile.assignedUnits;
    profile.unitListsShared = true;
    return true;
}

// Called when a transition took too long. In the self check the unit is put into FAULT; in other
// profiles the hub gets a warning and an ERROR response with the unit lists as they stand. No unit
// is released here, and the profile's own response code is left alone.
void Velkar::_powerUnitStateNotReached(const std::string& powerUnitName,
                                       VelkarUnitState expectedTargetState) {
    const std::string serviceId = _serviceId(powerUnitName);
    std::vector<std::shared_ptr<Sulvane>> affected;
    for (const auto& [id, profile] : _sulvanes)
        if (contains(profile->synchronizedUnits, serviceId) ||
            contains(profile->assignedUnits, serviceId))
            affected.push_back(profile);
    for (const auto& keep : affected) {
        const Sulvane& profile = *keep;
        if (profile.profileId == SELF_CHECK_PROFILE_ID) {
            _pusInSelfCheck.erase(serviceId);
            if (Nadrel* unit = _unit(serviceId)) unit->setServiceState(ServiceState::FAULT);
            _sendStatusNotification(
                powerUnitName, framework::LogEntryMsg{.logName = framework::CHARGE_LOGGER_NAME,
                                                      .text = "PowerUnit " + serviceId +
                                                              " failed self-check on boot-up",
                                                      .level = static_cast<int>(LogLevel::Warning),
                                                      .process = {}});
            // A failed unit also counts as checked, so the check can end once the rest have
            // reported instead of running into its time-out.
            if (_pusInSelfCheck.empty()) _selfCheckFinished.set();
            return;
        }
        const std::string warning = "PowerUnit " + powerUnitName + " has not reached " +
                                    std::string(toText(expectedTargetState)) + " state in time.";
        _logEvent(LogLevel::Warning, profile.profileId, warning);
        _sendStatusNotification(powerUnitName,
                                framework::LogEntryMsg{.logName = framework::CHARGE_LOGGER_NAME,
                                                       .text = warning,
                                                       .level = static_cast<int>(LogLevel::Warning),
                                                       .process = {}});
        queueMessage(PowerProfileSourceResponse{
            .profileId = profile.profileId,
            .profileState = PowerProfileResponseCode::ERROR,
            .freeUnits = _getFreeUnits(),
            .synchronizedUnits = profile.synchronizedUnits,
            .presentCurrentRanges = profile.presentCurrentRanges,
            .presentPowerRanges = profile.presentPowerRanges,
            .presentVoltageRange = profile.presentVoltageRange.value_or(domain::Range{0.0, 0.0})});
    }
}

// Proves each unit by linking them all in a local profile, then announces the stack to the hub.
// The units' callbacks set the finishing event, so this coroutine only starts the check and waits.
boost::asio::awaitable<void> Velkar::_doSelfCheckOnStartup() {
    const std::shared_ptr<GridProtectionRelay> relay =
        _gridCodeSupervision ? _gridCodeSupervision->relay() : nullptr;
    if (relay && !relay->initialize()) {
        _logEvent(LogLevel::Error, {}, "Grid protection relay did not initialize.");
        for (const auto& [id, unit] : _velkarUnits) unit->setServiceState(ServiceState::FAULT);
    }
    std::vector<std::string> all;
    // Filled before the profile is created, because the reports of the units remove their ids from
    // this set.
    for (const auto& [id, unit] : _velkarUnits) {
        _pusInSelfCheck.insert(id);
        all.push_back(id);
    }
    // Named, not temporaries in the co_await expression: GCC 12 destroys those twice.
    PowerProfileSourceRequest create{.profileId = std::string(SELF_CHECK_PROFILE_ID),
                                     .profileAction = PowerProfileAction::CREATE,
                                     .assignedUnits = std::move(all)};
    co_await _createStackProfile(std::move(create));
    // The event comes when the last awaited unit has passed or failed. On a time-out the ids still
    // in the set are the units that did neither, and they are the ones put into FAULT.
    if (!co_await _selfCheckFinished.wait(SELF_CHECK_TIMEOUT)) {
        _logEvent(LogLevel::Error, {}, "Something went wrong during self-check.");
        for (const auto& [id, unit] : _velkarUnits)
            if (_pusInSelfCheck.contains(id)) unit->setServiceState(ServiceState::FAULT);
    }
    // Sent after the check, so the capability data already show which units have failed;
    // _sendBootNotification leaves their FAULT in place.
    co_await _sendBootNotification();
    if (_startLoopTasks && !_updateHWLimitTask) {
        _updateHWLimitTask = framework::Task::create(_loop, _updateHWLimits());
        _updateHWLimitTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
    }
    PowerProfileSourceRequest terminate{.profileId = std::string(SELF_CHECK_PROFILE_ID)};
    // Needs only the id. The units are asked to release and the profile disappears as they report.
    co_await _terminateStackProfile(std::move(terminate));
    _disableHeating.clear();
    if (relay) relay->startMonitoring();
}

// ---------------------------------------------------------------- logs

std::string Velkar::_getDataLoggerHeader() {
    // The names come from an empty record through the same conversion that _logDataLine uses, so a
    // field added to the record appears in header and lines at the same position. The first three
    // columns are not among the values that _logDataLine writes.
    std::string header = "Date;Time;RngTime";
    const Json fields = framework::toFieldMap(Sulvane{});
    for (const auto& [name, value] : fields.items()) {
        header += ';';
        header += name;
    }
    return header;
}

// Writes the values in the order of the record's fields, separated by semicolons. The separator is
// placed before every value but the first, so the line has no trailing one.
void Velkar::_logDataLine(const Sulvane& profile) {
    std::string line;
    bool first = true;
    const Json fields = framework::toFieldMap(profile);
    for (const auto& [name, value] : fields.items()) {
        if (!first) line += ';';
        first = false;
        line += framework::valueText(value);
    }
    _dataLogger->log(LogLevel::Info, line);
}

bool Velkar::_eventLoggerEnabledFor(LogLevel level) const {
    return _eventLogger->isEnabledFor(level);
}

void Velkar::_writeEvent(std::string_view topic, LogLevel level, std::string_view message) {
    // An event without a topic concerns the stack as a whole and is written under the stack's own
    // name.
    if (topic.empty()) topic = _logNodeName;
    std::string line;
    line.reserve(std::max(topic.size(), TOPIC_WIDTH) + 1 + message.size());
    // Right-aligns the topic: "PU1" gets 17 spaces in front to fill 20 characters. The test is
    // needed because the subtraction is unsigned and would wrap around for a longer topic.
    if (topic.size() < TOPIC_WIDTH) line.append(TOPIC_WIDTH - topic.size(), ' ');
    line += topic;
    line += ';';
    line += message;
    _eventLogger->log(level, line);
}

}  // namespace tarn
