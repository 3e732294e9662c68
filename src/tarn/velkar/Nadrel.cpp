/*
 * Runs one power unit through a cycle: idle, initialization, waiting for load, ramp-up, linked,
 * ramp-down, release and back to idle. setNewState() stores a target and sets an event; the
 * _runner task then calls the routine held in _stateRoutine, and each routine does one short step
 * and leaves the routine of the next pass there. A watchdog guards the states that wait for the
 * hardware and turns the unit towards release when one lasts too long. Set-points and power limits
 * come in from outside and are accepted or dropped by the present state. A second task writes the
 * unit's values to a data log while the unit is out of idle.
 */
#include "tarn/velkar/Nadrel.hpp"

#include <boost/core/demangle.hpp>

#include <typeinfo>

#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Rounding.hpp"
#include "tarn/velkar/VelkarData.hpp"


#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tarn {

using framework::LogLevel;

namespace {

// Topics shorter than this are padded on the left in _writeEvent(), so that the ";" of the lines
// stands in one column.
constexpr std::size_t TOPIC_WIDTH = 20;

// Ties go to the even digit: 12.25 becomes 12.2 and 12.75 becomes 12.8.
double round1(double value) { return framework::roundHalfEven(value, 1); }

// One data-log cell: the value's text form, which never holds a ";".
template <class T>
void appendCell(std::string& line, const T& value) {
    // The separator goes before a cell, not after it, so a line neither starts nor ends with ";".
    if (!line.empty()) line += ';';
    line += framework::reprText(value);
}

// The values of all modules go into one cell as a list of lists, so the number of columns does not
// depend on the number of modules. For a nested vector this overload wins over the template, being
// an equally good match that is not a template.
void appendCell(std::string& line, const std::vector<std::vector<double>>& perModule) {
    if (!line.empty()) line += ';';
    std::vector<std::string> modules;
    modules.reserve(perModule.size());
    for (const auto& values : perModule) modules.push_back(framework::reprText(values));
    line += framework::bracketList(modules);
}

}  // namespace

Nadrel::Nadrel(framework::Loop& loop, Args args)
    : _loop(loop),
      _powerUnit(std::move(args.powerUnit)),
      _stateChangedCallback(std::move(args.stateChangedCallback)),
      _stateNotReachedCallback(std::move(args.stateNotReachedCallback)),
      _hwLimitsQueue(args.hwLimitsQueue),
      _newStateEvent(loop),
      _stateWatchdog(loop, IDLE_LINK_RELEASE_TIMEOUT, [this] { _targetStateNotReached(); }),
      _dataLoggingEvent(loop) {
    // Both checks come before any task exists, so a throw leaves nothing running. The runner calls
    // the state-changed callback without testing it, hence it is required; the not-reached
    // callback is tested at its call and may be empty.
    if (!_powerUnit) throw std::invalid_argument("Nadrel needs a power unit");
    if (!_stateChangedCallback) throw std::invalid_argument("Nadrel needs a state-changed callback");

    _powerUnit->addHWLimitCallback([this, alive = std::weak_ptr<bool>(_alive)] {
        if (!alive.expired()) _newHWLimit();
    });
    _eventLogger = framework::getLogger(POWER_STACK_LOGGER)->child("Nadrel");
    _dataLogger = framework::getLogger(name() + "Data");
    _dataLogger->setHeader(_getHeader());
    // No guarded state has been entered yet, so no time may count; _enterGuardedState() starts the
    // watchdog with the time-out of the state in question.
    _stateWatchdog.stop();

    _runnerHandle = framework::Task::create(loop, _runner(), name() + "-StateRunner");
    _runnerHandle->addDoneCallback(framework::handleTaskResultEndlessRunning);
    _logTaskHandler = framework::Task::create(loop, dataLoggingTask(), name() + "-LogTaskHandler");
    _logTaskHandler->addDoneCallback(framework::handleTaskResultEndlessRunning);

    // One empty slot per module: until maxInletTemperature() has run once,
    // maxActiveInletTemperature() finds no reading for an enabled module.
    _inletTemperatures.assign(_powerUnit->stPowerModules.size(), std::nullopt);
}

Nadrel::~Nadrel() {
    *_alive = false;
    // The tasks and the timers go first, since their callbacks use this object and could otherwise
    // write new commands after the output has been switched off below.
    _runnerHandle->cancel();
    _logTaskHandler->cancel();
    _callIdleStateHandle.cancel();
    _deferredRelaySwitchOn.cancel();
    _stateWatchdog.stop();
    // The unit may outlive its state machine: nobody would switch it off, nor open its AC
    // relay (the end of the process, also one whose switch-off did not finish).
    _commandOutputOff();
    // An exception that left a destructor would end the process, so a failing relay command is
    // only logged.
    try {
        _switchAcRelay(false);
    } catch (const std::exception& e) {
        _logEvent(LogLevel::Error, "Opening the AC relay failed: %s", e.what());
    }
}

// Stops the state machine where it stands and zeroes the commands at once, without a ramp-down.
// The runner is gone afterwards, so a later setNewState() stores a target that no routine acts on.
// The AC relay keeps its position here; the destructor opens it.
void Nadrel::switchOff() {
    _runnerHandle->cancel();
    _callIdleStateHandle.cancel();
    _callIdleStateHandle = {};
    _deferredRelaySwitchOn.cancel();
    _stateWatchdog.stop();
    _logEvent(LogLevel::Info, "Switching off in state %s (%5.1f A)", _currentState,
              _powerUnit->fMessuredCurrent);
    _commandOutputOff();
}

// Writes straight to the unit, whatever the state, and bypasses _setHardwareEnable() with its log
// entry.
void Nadrel::_commandOutputOff() {
    domain::PowerUnit& pu = *_powerUnit;
    pu.fComVoltage = 0.0;
    pu.fComCurrent = 0.0;
    pu.setMaxACPower(0, false);
    pu.outputEnable = false;
}

// ---------------------------------------------------------------- target and runner

void Nadrel::setNewState(VelkarUnitState state) {
    const bool highLevel = state == VelkarUnitState::IDLE || state == VelkarUnitState::LINKED ||
                           state == VelkarUnitState::RELEASE;
    // A faulted unit may still be taken off its line and switched off.
    if (_serviceState == ServiceState::FAULT && state != VelkarUnitState::IDLE &&
        state != VelkarUnitState::RELEASE) {
        _logEvent(LogLevel::Warning,
                  "High-level service state is %s. Ignoring request to set the power unit to %s",
                  _serviceState, state);
        return;
    }
    // The states in between are passed through by the routines on their own and cannot be asked
    // for from outside.
    if (!highLevel) {
        _logEvent(LogLevel::Error,
                  "Unit cannot track state %s. Only high-level states IDLE, LINKED and RELEASE "
                  "are allowed",
                  state);
        return;
    }
    // A met target changes nothing: running the stored next routine again would start the next
    // transition (for an IDLE unit the initialization, which closes the AC relay).
    if (state == _targetState && _currentState == _targetState) return;

    // A call that repeats a target not yet met gets this far too: it is not logged again but still
    // sets the event.
    if (_targetState != state) {
        _logEvent(LogLevel::Info, "Set target state to %s (current state: %s)", state,
                  _currentState);
    }
    // The pending timer would replace the new target by IDLE when it fires. For an IDLE request
    // the handle must stay set, because _releaseRoutine() takes it as the sign that its first pass
    // is done.
    if (_callIdleStateHandle && state != VelkarUnitState::IDLE) {
        _logEvent(LogLevel::Info, "Cancel calling of IDLE state");
        _callIdleStateHandle.cancel();
        _callIdleStateHandle = {};
    }
    _targetState = state;
    // The event stays set until the runner meets the target, so one call carries the unit through
    // all the states in between.
    _newStateEvent.set();
}

// Each pass runs one routine and then checks the target. For example, an idle unit without primary
// unit data and with the target LINKED runs _initializationRoutine() until the unit is ready, then
// _linkedRoutine() once; there the target is met, the event is cleared and the runner rests in
// wait().
boost::asio::awaitable<void> Nadrel::_runner() {
    // A wake-up already on its way when the unit goes resumes the runner once more (its
    // cancellation only ends the next wait): after every wait, the unit must still be there.
    const std::shared_ptr<bool> alive = _alive;
    for (;;) {
        (this->*_stateRoutine)();
        if (_currentState == _targetState) {
            _stateWatchdog.stop();
            // Cleared before the callback runs: a target set during the callback sets the event
            // again and is still seen by the wait below. Clearing it afterwards would lose that
            // request.
            _newStateEvent.clear();
            try {
                auto reached = _stateChangedCallback(name(), _targetState);
                co_await std::move(reached);
            } catch (const std::exception& e) {
                // A cancellation has to pass through, otherwise cancel() would be logged as a
                // failed handler and the task would go on.
                if (framework::isCancellation(std::current_exception())) throw;
                // Checked ahead of the log call, which already uses members of this object.
                if (!*alive) co_return;
                // A failing handler must not leave the unit without its runner.
                _logEvent(LogLevel::Error, "State change handling failed: %s: %s",
                          boost::core::demangle(typeid(e).name()), e.what());
            }
            if (!*alive) co_return;
        }
        // With the target not yet met the event is still set and wait() does not hold the loop
        // back, so this sleep sets the pace of the passes.
        co_await _loop.sleep(RUNNER_INTERVAL);
        if (!*alive) co_return;
        co_await _newStateEvent.wait();
        if (!*alive) co_return;
    }
}

// Called by the watchdog, outside the runner. It only exchanges the next routine and the target;
// the event is still set, as the target was not met, so the runner carries out the change on its
// next pass.
void Nadrel::_targetStateNotReached() {
    const VelkarUnitState state = _currentState;
    switch (state) {
        case VelkarUnitState::INITIALIZATION:
            _logEvent(LogLevel::Error,
                      "Initialization of power converter timed out! Check AC relay, CAN "
                      "communication and power converter. Disabling unit again.");
            _stateRoutine = &Nadrel::_releaseRoutine;
            break;
        case VelkarUnitState::WAIT_FOR_LOAD_APPLICATION:
            _logEvent(LogLevel::Warning,
                      "Timeout while waiting for load to be connected before synchronizing DC "
                      "voltage. Disabling unit again.");
            _stateRoutine = &Nadrel::_releaseRoutine;
            break;
        case VelkarUnitState::RAMP_UP:
            _logEvent(LogLevel::Error,
                      "Timeout during ramp-up! Voltage output not reached in time (command: "
                      "%5.1f V, measured: %5.1f V)",
                      _powerUnit->fComVoltage, _powerUnit->fMessuredVoltage);
            // Ramp-up may already have commanded voltage, current and AC power, so the power is
            // taken back before the release.
            _stateRoutine = &Nadrel::_rampDownRoutine;
            break;
        case VelkarUnitState::RAMP_DOWN:
            _logEvent(LogLevel::Error,
                      "Timeout during %s! Current output not reached in time (command: %5.1f A, "
                      "measured: %5.1f A)",
                      state, _powerUnit->fComCurrent, _powerUnit->fMessuredCurrent);
            // The current may still flow here. _releaseRoutine() zeroes the commands and waits for
            // it once more, for a limited time, before the relay opens.
            _stateRoutine = &Nadrel::_releaseRoutine;
            break;
        default:
            _logEvent(LogLevel::Error, "Timeout reached in state %s. Unexpected error.", state);
            break;
    }
    // The callback is given the target that was missed, so it runs before the reset. A target that
    // it sets itself is overwritten by the next line.
    if (_stateNotReachedCallback) _stateNotReachedCallback(name(), _targetState);
    // With LINKED left in place, _releaseRoutine() would go straight back to initialization and
    // the failed attempt would repeat without end.
    _targetState = VelkarUnitState::RELEASE;
    _logEvent(LogLevel::Info, "Reset target state to %s", _targetState);
}

// ---------------------------------------------------------------- state routines

bool Nadrel::_targetIsIdleOrRelease() const {
    // Both targets lead downwards. The routines on the way up test this first, so that a withdrawn
    // link does not advance any further.
    return _targetState == VelkarUnitState::IDLE || _targetState == VelkarUnitState::RELEASE;
}

// Records the state and returns true when the watchdog was started, which callers use to log once
// instead of on each pass. Later passes in the same state leave the running time alone; restarting
// it there would keep the time-out from ever being reached.
bool Nadrel::_enterGuardedState(VelkarUnitState state, double timeout) {
    const bool entering = _currentState != state;
    _currentState = state;
    // Each state gets its own full time-out, also when it interrupts another guarded state.
    if (entering || !_stateWatchdog.running()) {
        _stateWatchdog.start(timeout);
        return true;
    }
    return false;
}

void Nadrel::_idleRoutine() {
    _currentState = VelkarUnitState::IDLE;
    // Zero stands for "no limit given": voltageRange() then reports the full range of the unit.
    setMaxAllowedVoltage(0);
    // A LINKED target that arrived on the way down brought its primary unit data along.
    if (_targetState != VelkarUnitState::LINKED) _externalPrimaryUnit.reset();
    // Cancelled, not only forgotten: a stale delayed IDLE request must not release the unit
    // from a later link.
    _callIdleStateHandle.cancel();
    _callIdleStateHandle = {};
    _switchAcRelay(false);
    _setHardwareEnable(false);
    // Holds the data log until the next initialization; the logging task blocks on this event.
    _dataLoggingEvent.clear();
    _logPresentAndTargetState();
    // With the target IDLE the runner now rests and this routine waits for the next request. If
    // LINKED came in after the release pass, the next pass starts the initialization at once.
    _stateRoutine = &Nadrel::_initializationRoutine;
}

// Repeats on each pass until the unit reports ready, the target turns downwards or the watchdog
// ends it.
void Nadrel::_initializationRoutine() {
    const bool armed = _enterGuardedState(VelkarUnitState::INITIALIZATION, INITIALIZATION_TIMEOUT);
    setMaxAllowedVoltage(0);
    _powerUnit->fComVoltage = 0.0;
    _powerUnit->fComCurrent = 0.0;
    // May be called on each pass: _switchAcRelay() returns early when the relay is already
    // commanded closed or a deferred switch-on is pending.
    _switchAcRelay(true);
    _dataLoggingEvent.set();
    if (armed) {
        _logPresentAndTargetState();
        _logEvent(LogLevel::Info, "Waiting for communication to power modules to be established.");
    }
    if (_targetIsIdleOrRelease()) {
        _stateRoutine = &Nadrel::_releaseRoutine;
        _logEvent(LogLevel::Info, "State is %s (target state: %s). Disable unit ...", _currentState,
                  _targetState);
        return;
    }
    if (_powerUnit->isReady) {
        _stateWatchdog.stop();
        // Primary unit data means that another unit already feeds the line, so this one first has
        // to match its voltage. Without it this unit is the primary one and skips both the load
        // wait and the ramp-up.
        if (_externalPrimaryUnit) {
            _stateRoutine = &Nadrel::_waitForLoadApplication;
            _logEvent(LogLevel::Info, "Unit is initialized.");
        } else {
            _stateRoutine = &Nadrel::_linkedRoutine;
            _logEvent(LogLevel::Info,
                      "Unit is initialized. Directly proceeding to linked state for primary "
                      "unit...");
        }
    }
}

void Nadrel::_waitForLoadApplication() {
    // The result is not needed, as nothing is logged on entry; the call still sets the state and
    // starts the time-out.
    _enterGuardedState(VelkarUnitState::WAIT_FOR_LOAD_APPLICATION, WAIT_FOR_LOAD_TIMEOUT);
    if (_targetIsIdleOrRelease()) {
        _stateRoutine = &Nadrel::_releaseRoutine;
        _logEvent(LogLevel::Info, "State is %s (target state: %s). Disable unit ...", _currentState,
                  _targetState);
        return;
    }
    // Without primary unit data there is no line to synchronise to: keep waiting.
    if (_externalPrimaryUnit && !_externalPrimaryUnit->inOpenLoad) {
        // The wait is over, and the ramp-up starts the watchdog afresh with its own time-out.
        _stateWatchdog.stop();
        _stateRoutine = &Nadrel::_rampUpRoutine;
        _logEvent(LogLevel::Info, "Start synchronizing DC voltage to primary unit.");
    }
}

void Nadrel::_rampUpRoutine() {
    if (_enterGuardedState(VelkarUnitState::RAMP_UP, RAMP_UP_TIMEOUT)) {
        _logPresentAndTargetState();
        _logEvent(LogLevel::Debug, "Ramp-up ongoing. Waiting for ramping unit to get ready.");
    }
    if (_targetIsIdleOrRelease()) {
        // Unlike the two states before it, a broken-off ramp-up goes through ramp-down, because
        // power may already be flowing.
        _stateRoutine = &Nadrel::_rampDownRoutine;
        _logEvent(LogLevel::Info, "State is %s (target state: %s). Ramp down unit ...", _currentState,
                  _targetState);
        return;
    }
    // Without primary unit data there is no voltage to follow: the watchdog ends the ramp-up.
    if (!_externalPrimaryUnit) return;
    const PrimaryUnitData& primary = *_externalPrimaryUnit;
    domain::PowerUnit& pu = *_powerUnit;
    // Initialization left the command at 0 V, so zero means that ramping has not begun. The
    // message can repeat while the primary unit reads 0 V or less, since the command then stays at
    // zero.
    if (pu.fComVoltage == 0.0) {
        _logEvent(LogLevel::Debug,
                  "Ramp-up ongoing. Primary unit ready (measured voltage: %5.1f V, open load: "
                  "%s). Start ramping now...",
                  primary.measuredVoltage, primary.inOpenLoad);
    }
    pu.setMaxACPower(AC_POWER_FOR_RAMP_UP, false);
    pu.fComMaxEvVoltage = primary.maxEvVoltage;
    // The target follows the primary unit's reading on each pass. A reading of -0.4 V commands 0
    // V, while the external voltage and the comparison below still use -0.4 V.
    pu.fComVoltage = std::max(0.0, primary.measuredVoltage);
    pu.fComCurrent = pu.fCableCheckCurrent;
    pu.setExternalDcVoltage(primary.measuredVoltage);
    // Compares the two measured voltages, not the command: what counts is how far the output
    // really is from the line it joins.
    if (std::abs(pu.fMessuredVoltage - primary.measuredVoltage) <= ACCEPTABLE_VOLTAGE_TOLERANCE) {
        _stateRoutine = &Nadrel::_linkedRoutine;
        _logEvent(LogLevel::Info,
                  "Ramp-up completed with %.1f V", pu.fMessuredVoltage);
    } else {
        _logEvent(LogLevel::Debug, "Ramp-up ongoing (command=%5.1f V, measured=%5.1f V)",
                  pu.fComVoltage, pu.fMessuredVoltage);
    }
}

// Runs once per link. It already stores the way down, which stays unused until a new target wakes
// the runner; setNewState() drops a repeated LINKED request, which would otherwise start the
// ramp-down.
void Nadrel::_linkedRoutine() {
    _currentState = VelkarUnitState::LINKED;
    _logPresentAndTargetState();
    _stateRoutine = &Nadrel::_rampDownRoutine;
}

// Does not look at the target: a LINKED request that arrives now waits until the ramp-down is
// through and is picked up by _releaseRoutine().
void Nadrel::_rampDownRoutine() {
    if (_enterGuardedState(VelkarUnitState::RAMP_DOWN, RAMP_DOWN_TIMEOUT)) {
        _logPresentAndTargetState();
    }
    domain::PowerUnit& pu = *_powerUnit;
    pu.setMaxACPower(0, true);
    // Both must hold: the unit's power limit has come down to 0 and the measured current has
    // nearly vanished. The absolute value covers current in either direction.
    if (pu.iMaxPower == 0 && std::abs(pu.fMessuredCurrent) < RAMP_DOWN_CURRENT_THRESHOLD) {
        _logEvent(LogLevel::Info,
                  "No remaining output power (measured: %5.1f V, %5.1f A). Release unit.",
                  pu.fMessuredVoltage, pu.fMessuredCurrent);
        _stateRoutine = &Nadrel::_releaseRoutine;
    } else if (_eventLoggerEnabledFor(LogLevel::Debug)) {
        _logEvent(LogLevel::Info,
                  "Ramp down ongoing. (command: %5.1f V, %5.1f A,measured %5.1f V, %5.1f A)",
                  pu.fComVoltage, pu.fComCurrent, pu.fMessuredVoltage, pu.fMessuredCurrent);
    }
}

// Works in two passes. The first starts the delayed IDLE request and changes no command; a later
// one zeroes the commands, waits for the current to fade and hands over to _idleRoutine(). A
// LINKED target leaves at the top in either pass, with the AC relay still closed, so the unit can
// ramp up again without switching it.
void Nadrel::_releaseRoutine() {
    _currentState = VelkarUnitState::RELEASE;
    if (_targetState == VelkarUnitState::LINKED) {
        _currentWaitSince.reset();
        _stateRoutine = &Nadrel::_initializationRoutine;
        _logEvent(LogLevel::Debug, "caught in %s state -> start ramping again", _currentState);
        return;
    }
    // With the target RELEASE the runner rests after this pass until the timer asks for IDLE. With
    // the target IDLE it is not met yet, so the next pass goes on below without waiting for the
    // delay.
    if (!_callIdleStateHandle) {
        _logPresentAndTargetState();
        _logEvent(LogLevel::Debug, "call idle state in %i seconds", RELEASE_DELAY);
        _callIdleStateHandle =
            _loop.callLater(RELEASE_DELAY, [this] { setNewState(VelkarUnitState::IDLE); });
        return;
    }
    setMaxAllowedVoltage(0);
    _powerUnit->fComVoltage = 0.0;
    _powerUnit->fComCurrent = 0.0;
    // The idle routine opens the AC relay: not while the output still carries current, unless
    // it does not vanish with the commands zeroed.
    const double current = _powerUnit->fMessuredCurrent;
    // The first pass with current notes the time, later ones return until the current falls below
    // the threshold or RELAY_OPEN_CURRENT_TIMEOUT has passed. The routine stays in place
    // meanwhile, so the runner comes back here. After the time-out the relay opens in spite of the
    // current.
    if (std::abs(current) >= RAMP_DOWN_CURRENT_THRESHOLD) {
        const double now = _loop.monotonic();
        if (!_currentWaitSince) {
            _currentWaitSince = now;
            _logEvent(LogLevel::Info, "Output current %5.1f A: AC relay stays closed until it vanishes",
                      current);
            return;
        }
        if (now - *_currentWaitSince < RELAY_OPEN_CURRENT_TIMEOUT) return;
        _logEvent(LogLevel::Error, "Output current %5.1f A did not vanish: opening the AC relay",
                  current);
    }
    // The next release must start its own wait and not inherit this start time.
    _currentWaitSince.reset();
    _stateRoutine = &Nadrel::_idleRoutine;
}

// ---------------------------------------------------------------- readings

const std::string& Nadrel::name() const { return _powerUnit->puName; }

double Nadrel::measuredVoltage() const { return _powerUnit->fMessuredVoltage; }

double Nadrel::measuredCurrent() const { return _powerUnit->fMessuredCurrent; }

double Nadrel::minimumCurrent() const { return _powerUnit->fMinCurrent; }

double Nadrel::maxAvailableAcPower() const { return round1(_powerUnit->fActMaxPower); }

double Nadrel::presentAcPowerConsumption() const { return round1(_powerUnit->fCalcAcActPower); }

domain::Range Nadrel::powerRange() const {
    return {round1(_powerUnit->iMaxDischargePower), round1(_powerUnit->iMaxPower)};
}

domain::Range Nadrel::currentRange() const {
    return {round1(_powerUnit->fActMaxDischargeCurrent), round1(_powerUnit->fActMaxCurrent)};
}

domain::Range Nadrel::voltageRange() const {
    const domain::PowerUnit& pu = *_powerUnit;
    // Once a maximum vehicle voltage is set, a unit with series mode reports only the range of the
    // matching mode. If maxVoltageParallelMode were 500 V, a maximum of 800 V would give the
    // series range, and one of exactly 500 V the parallel range up to 500 V.
    if (pu.hasSeriesMode && pu.fComMaxEvVoltage != 0) {
        if (pu.fComMaxEvVoltage > pu.maxVoltageParallelMode)
            return {pu.minVoltageSeriesMode, pu.fMaxVoltage};
        return {pu.fMinVoltage, pu.maxVoltageParallelMode};
    }
    return {pu.fMinVoltage, pu.fMaxVoltage};
}

domain::Range Nadrel::hardwareLimitedPowerRange() const {
    return {_powerUnit->MaxHardwareLimitedDischargePower,
            _powerUnit->MaxHardwareLimitedChargingPower};
}

domain::Range Nadrel::hardwareLimitedCurrentRange() const {
    return {_powerUnit->MaxHardwareLimitedDischargeCurrent,
            _powerUnit->MaxHardwareLimitedChargingCurrent};
}

domain::Range Nadrel::hardwareLimitedVoltageRange() const {
    // Not narrowed by the series or parallel mode, unlike voltageRange().
    return {_powerUnit->fMinVoltage, _powerUnit->fMaxVoltage};
}

bool Nadrel::acRelayState() const { return _powerUnit->bInputRelais; }

bool Nadrel::puWarnings() const { return _powerUnit->hasWarnings(); }

int Nadrel::maxInternalTemperature() const { return _powerUnit->iMessuredMaxTemp; }

std::vector<int> Nadrel::moduleTemperatures() const {
    std::vector<int> temperatures;
    // Flattens the modules into one list, in module order, and cuts towards zero: 41.9 becomes 41
    // and -0.5 becomes 0.
    for (const auto& module : _powerUnit->ModuleTemps)
        for (double t : module) temperatures.push_back(static_cast<int>(std::trunc(t)));
    return temperatures;
}

// Also stores the reading of each module for maxActiveInletTemperature(), so it has to be called
// first whenever that one should see fresh values.
double Nadrel::maxInletTemperature() {
    std::vector<std::optional<double>> temperatures;
    temperatures.reserve(_powerUnit->stPowerModules.size());
    std::optional<double> highest;
    for (const auto& module : _powerUnit->stPowerModules) {
        const power::PowerModuleData& data = module->getDataStruct();
        const std::optional<double> t = data.inletTemp ? data.inletTemp : data.primaryTemp;
        // Starting from "none" instead of 0.0 lets readings below zero count: -8.0 and -5.0 give
        // -5.0. The result is 0.0 only when no module has a reading or the highest one is zero.
        if (t && (!highest || *t > *highest)) highest = t;
        temperatures.push_back(t);
    }
    _inletTemperatures = std::move(temperatures);
    return highest.value_or(0.0);
}

// Works on the readings stored by the last maxInletTemperature() call. A disabled module counts as
// 0.0, so one enabled module at -5.0 beside a disabled one gives 0.0; an enabled module without a
// reading is skipped.
double Nadrel::maxActiveInletTemperature() const {
    const auto& modules = _powerUnit->stPowerModules;
    std::optional<double> highest;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        std::optional<double> t = 0.0;
        if (modules[i]->isEnabled())
            t = i < _inletTemperatures.size() ? _inletTemperatures[i] : std::nullopt;
        if (t && (!highest || *t > *highest)) highest = t;
    }
    return highest.value_or(0.0);
}

const std::string& Nadrel::powerUnitRev() const { return _powerUnit->powerUnitRev; }

domain::PowerUnitType Nadrel::powerUnitType() const { return _powerUnit->powerUnitType; }

net::PowerStackState Nadrel::powerStackState() const {
    // Everything outside the two cases below is reported as SHUTDOWN, including a linked unit
    // whose service state is not READY and a unit still waiting for its load.
    if (_powerUnit->isReady && _currentState == VelkarUnitState::RAMP_UP &&
        _serviceState == ServiceState::READY)
        return net::PowerStackState::RAMPING_UP;
    if (_powerUnit->isReady && _currentState == VelkarUnitState::LINKED &&
        _serviceState == ServiceState::READY)
        return net::PowerStackState::READY;
    return net::PowerStackState::SHUTDOWN;
}

// ---------------------------------------------------------------- operations

const std::vector<domain::PowerUnitErrorContainer>& Nadrel::getErrors() const {
    return _powerUnit->ModuleErrors;
}

void Nadrel::setServiceState(ServiceState state) {
    // FAULT is latched here: further calls are refused, and clearFault() is the way out of it.
    if (_serviceState == ServiceState::FAULT) {
        _logEvent(LogLevel::Error, "Setting service state in %s state now allowed!",
                  _serviceState);
        return;
    }
    _serviceState = state;
    _logEvent(LogLevel::Info, "Set service state to %s", _serviceState);
}

void Nadrel::clearFault(ServiceState state) {
    // Acts only on a faulted unit and only towards another state, so it cannot serve as a second
    // setServiceState().
    if (_serviceState != ServiceState::FAULT || state == ServiceState::FAULT) return;
    _serviceState = state;
    _logEvent(LogLevel::Info, "Fault cleared: service state %s", _serviceState);
}

void Nadrel::setMaxAllowedVoltage(double maxVoltage) {
    _powerUnit->fComMaxEvVoltage = maxVoltage;
    _logEvent(LogLevel::Debug, "Set maximum allowed voltage to %5.1f V", maxVoltage);
}

void Nadrel::setMaxAcPower(double maxAcPower) {
    // On the way out the 0 W of the ramp-down holds: RELEASE keeps the last commands for a
    // while.
    if (_currentState == VelkarUnitState::RAMP_DOWN || _currentState == VelkarUnitState::RELEASE ||
        _currentState == VelkarUnitState::IDLE)
        return;
    // The tolerance only keeps the log quiet; the limit itself is passed on each time.
    if (std::abs(_powerUnit->maxACPower - maxAcPower) > AC_POWER_TOLERANCE) {
        _logEvent(LogLevel::Info, "Set maximum allowed AC power to %.1f W", maxAcPower);
    }
    _powerUnit->setMaxACPower(maxAcPower);
}

void Nadrel::setHeatingMode(bool enable) { _powerUnit->setHeatingMode(enable); }

void Nadrel::setPrimaryPowerUnit(std::shared_ptr<PrimaryUnitData> powerUnit) {
    // The data is shared, not copied: the waiting and ramp-up routines read it again on each pass
    // and so follow changes made by its other holders. A null pointer makes this unit a primary
    // one at its next initialization.
    _externalPrimaryUnit = std::move(powerUnit);
}

void Nadrel::_newHWLimit() {
    // The queue is optional. It receives the unit's name, not the new limits.
    if (_hwLimitsQueue != nullptr) _hwLimitsQueue->put(name());
}

void Nadrel::_switchAcRelay(bool enable) {
    // A switch-off drops a deferred switch-on: it must not close the relay of a unit that has
    // gone back to rest in the meantime.
    if (!enable) _deferredRelaySwitchOn.cancel();
    // Compares with the last command, since the feedback may lag behind it and would cause
    // repeated commands. The feedback stands in only until the first command has been given.
    if (_relayCommand.value_or(_powerUnit->bInputRelais) == enable) return;
    const double now = _loop.monotonic();
    // Keeps a minimum time between two switch-ons. With a delay of 10 s, a switch-on at 100 s, a
    // switch-off at 103 s and a new request at 105 s, the request is put off by the full 10 s and
    // closes the relay at 115 s.
    if (enable && _lastSwitchOnTime && now - *_lastSwitchOnTime < AC_RELAY_SWITCH_ON_DELAY) {
        if (_deferredRelaySwitchOn.active()) return;  // one deferred switch-on at a time
        _logEvent(LogLevel::Info, "AC relay switching delay for %s sec.",
                  AC_RELAY_SWITCH_ON_DELAY);
        _deferredRelaySwitchOn =
            _loop.callLater(AC_RELAY_SWITCH_ON_DELAY, [this] { _switchAcRelay(true); });
        return;
    }
    _logEvent(LogLevel::Info, "Change AC relay from %s to %s",
              _relayCommand.value_or(_powerUnit->bInputRelais), enable);
    _powerUnit->setInputRelay(enable);
    // Recorded after the call: if setInputRelay() throws, the old command stands and the next
    // request tries again.
    _relayCommand = enable;
    if (enable) _lastSwitchOnTime = now;
}

// Returns a fault once for each lasting disagreement between command and feedback. It depends on
// being called repeatedly, because the start times are taken at the calls themselves; a short
// disagreement while the relay moves is passed over.
std::optional<Nadrel::AcRelayFault> Nadrel::superviseAcRelay() {
    const bool feedback = _powerUnit->bInputRelais;
    const double now = _loop.monotonic();
    // Before the first command there is nothing to contradict, so this counts as agreement.
    // Agreement also arms the fault report again.
    if (!_relayCommand || feedback == *_relayCommand) {
        _relayDisagreesSince.reset();
        _relayFaultReported = false;
        // Without a feedback signal the equal values prove nothing, so no agreement time is
        // counted.
        if (!_powerUnit->inputRelayFeedbackPresent())
            _relayAgreesSince.reset();
        else if (!_relayAgreesSince)
            _relayAgreesSince = now;
        return std::nullopt;
    }
    _relayAgreesSince.reset();
    if (!_relayDisagreesSince) _relayDisagreesSince = now;
    if (_relayFaultReported || now - *_relayDisagreesSince < AC_RELAY_SETTLING_TIME)
        return std::nullopt;
    _relayFaultReported = true;
    // Welded means that the contact reads closed although it was commanded open; the opposite case
    // is a relay that did not close.
    return AcRelayFault{.text = std::string("AC relay feedback reads ") +
                                (feedback ? "closed" : "open") + " while commanded " +
                                (*_relayCommand ? "closed" : "open"),
                        .welded = feedback && !*_relayCommand};
}

bool Nadrel::acRelayAgreesSettled() const {
    // Relies on superviseAcRelay() to keep the start time current. False without feedback, during
    // a disagreement and until the agreement has lasted the settling time.
    return _relayAgreesSince && _loop.monotonic() - *_relayAgreesSince >= AC_RELAY_SETTLING_TIME;
}

void Nadrel::_setHardwareEnable(bool enable) {
    if (_powerUnit->outputEnable == enable) return;
    _logEvent(LogLevel::Debug, "Change hardware enable signal from %s to %s",
              _powerUnit->outputEnable, enable);
    _powerUnit->outputEnable = enable;
}

// ---------------------------------------------------------------- set-points

void Nadrel::adjustSetpoint(double voltageCmd, double currentCmd, bool openLoad) {
    // Ramp-up is left out on purpose of its own commands: there the voltage follows the primary
    // unit, and a set-point would overwrite it. In ramp-down set-points still pass, while the AC
    // power limit stays at 0.
    if (_currentState != VelkarUnitState::WAIT_FOR_LOAD_APPLICATION &&
        _currentState != VelkarUnitState::RAMP_DOWN && _currentState != VelkarUnitState::LINKED) {
        // Once per state: the control loop repeats the set-point every cycle.
        if (_setpointIgnoredIn != _currentState)
            _logEvent(LogLevel::Info,
                      "Ignoring setpoint due to being in state %s but unit still present.",
                      _currentState);
        _setpointIgnoredIn = _currentState;
        return;
    }
    // An accepted set-point rearms the message, so the next state that ignores one is logged
    // again.
    _setpointIgnoredIn.reset();
    domain::PowerUnit& pu = *_powerUnit;
    bool cmdUpdated = false;
    // Differences within the tolerance are not written, so the old command stays in force.
    if (std::abs(pu.fComVoltage - voltageCmd) > COMMAND_TOLERANCE) {
        pu.fComVoltage = voltageCmd;
        cmdUpdated = true;
    }
    double current = currentCmd;
    // In open load the requested current is replaced. A positive voltage gets the cable check
    // current, 0 V gets the discharge current while the output still reads above
    // MAX_DC_OFF_VOLTAGE, and otherwise it is 0 A. With a load, currentCmd is used as it is.
    if (openLoad) {
        if (voltageCmd > 0) {
            current = pu.fCableCheckCurrent;
            // Stays on when the load is applied later; the idle routine or a switch-off clears it.
            _setHardwareEnable(true);
        } else if (voltageCmd == 0 && pu.fMessuredVoltage > pu.MAX_DC_OFF_VOLTAGE) {
            current = pu.dcOutputDischargeCurrent;
        } else {
            current = 0.0;
        }
    }
    if (std::abs(pu.fComCurrent - current) > COMMAND_TOLERANCE) {
        pu.fComCurrent = current;
        cmdUpdated = true;
    }
    if (openLoad != _inOpenLoad) {
        _inOpenLoad = openLoad;
        cmdUpdated = true;
    }
    if (cmdUpdated) {
        _logEvent(LogLevel::Debug, "Command: %5.1f V, %5.1f A, openLoad=%s, externalVoltageSet: %5.1f V",
                  pu.fComVoltage, pu.fComCurrent, _inOpenLoad, pu.fMessuredVoltage);
    }
    // Sent on each accepted call, also without a changed command. Here it is the unit's own
    // reading, whereas ramp-up passes that of the primary unit.
    pu.setExternalDcVoltage(pu.fMessuredVoltage);
}

// ---------------------------------------------------------------- logging

std::string_view Nadrel::_getHeader() {
    // The first three columns have no cell in _buildLogMsg(). The twenty after them must keep the
    // order of its cells, with fMaxCurrent at two places in both; a column added to one has to be
    // added to the other.
    return "date;time;rngTime;bInputRelais;outputEnable;fComVoltage;fComCurrent;isReady;"
           "fCalcAcActPower;iAvailablePower;fMinVoltage;fMaxVoltage;fMeasuredVoltage;fMaxCurrent;"
           "ModuleDCVoltages;ModuleDCCurrents;ModuleACVoltages;ModuleTemps;switchToSeriesMode;"
           "fMaxCurrent;fActMaxCurrent;iMaxPower;shouldBeReady";
}

// Writes one row per round while the unit is out of idle. The level is read anew in each round, so
// a change of it takes effect without a restart; at levels other than Debug and Info no row is
// written.
boost::asio::awaitable<void> Nadrel::dataLoggingTask() {
    double interval = LOG_INTERVAL;
    std::optional<double> startTime;
    const std::shared_ptr<bool> alive = _alive;  // as in the runner
    for (;;) {
        co_await _dataLoggingEvent.wait();
        if (!*alive) co_return;
        // Debug is meant to show rows as they come, so buffering begun at Info level is broken
        // off.
        if (_dataLogger->isBuffering() && _dataLogger->isEnabledFor(LogLevel::Debug))
            _dataLogger->interruptBuffering();
        const LogLevel level = _dataLogger->level();
        if (level == LogLevel::Debug) {
            _dataLogger->log(LogLevel::Debug, _buildLogMsg());
            interval = DEBUG_LOG_INTERVAL;
        } else if (level == LogLevel::Info) {
            // startTime marks the first Info round seen in LINKED. Once LOG_BUFFER_DELAY has
            // passed since then, buffering starts, and the first round outside LINKED ends it and
            // clears the mark for the next link.
            if (_currentState == VelkarUnitState::LINKED && !startTime) {
                startTime = _loop.monotonic();
            } else if (startTime && _loop.monotonic() - *startTime > LOG_BUFFER_DELAY &&
                       !_dataLogger->isBuffering()) {
                _dataLogger->startBuffering();
            } else if (startTime && _currentState != VelkarUnitState::LINKED) {
                startTime.reset();
                _dataLogger->stopBuffering();
            }
            _dataLogger->log(LogLevel::Info, _buildLogMsg());
            interval = INFO_LOG_INTERVAL;
        } else {
            interval = LOG_INTERVAL;
        }
        co_await _loop.sleep(interval);
        if (!*alive) co_return;
    }
}

// The order of the cells is fixed by _getHeader(); the cells carry no names of their own.
std::string Nadrel::_buildLogMsg() const {
    const domain::PowerUnit& pu = *_powerUnit;
    std::string line;
    line.reserve(256);
    appendCell(line, pu.bInputRelais);
    appendCell(line, pu.outputEnable);
    appendCell(line, pu.fComVoltage);
    appendCell(line, pu.fComCurrent);
    appendCell(line, pu.isReady);
    appendCell(line, pu.fCalcAcActPower);
    appendCell(line, pu.iAvailablePower);
    appendCell(line, pu.fMinVoltage);
    appendCell(line, pu.fMaxVoltage);
    appendCell(line, pu.fMessuredVoltage);
    appendCell(line, pu.fMaxCurrent);
    appendCell(line, pu.ModuleDCVoltages);
    appendCell(line, pu.ModuleDCCurrents);
    appendCell(line, pu.ModuleACVoltages);
    appendCell(line, pu.ModuleTemps);
    appendCell(line, pu.bSwitchToSeriesMode);
    appendCell(line, pu.fMaxCurrent);
    appendCell(line, pu.fActMaxCurrent);
    appendCell(line, pu.iMaxPower);
    appendCell(line, pu.shouldBeReady);
    return line;
}

void Nadrel::_logPresentAndTargetState() {
    _logEvent(LogLevel::Info, "State is %s (target state: %s)", _currentState, _targetState);
}

bool Nadrel::_eventLoggerEnabledFor(LogLevel level) const {
    return _eventLogger->isEnabledFor(level);
}

void Nadrel::_writeEvent(std::string_view topic, LogLevel level, std::string_view message) {
    if (topic.empty()) topic = name();
    std::string line;
    // Exactly the final length: the topic "PU1" gets 17 blanks in front, then come ";" and the
    // message. A topic longer than TOPIC_WIDTH is not cut and only shifts its own line.
    line.reserve(std::max(topic.size(), TOPIC_WIDTH) + 1 + message.size());
    if (topic.size() < TOPIC_WIDTH) line.append(TOPIC_WIDTH - topic.size(), ' ');
    line += topic;
    line += ';';
    line += message;
    _eventLogger->log(level, line);
}

}  // namespace tarn
