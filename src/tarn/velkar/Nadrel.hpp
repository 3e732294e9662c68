#pragma once
// The state machine of one power unit: it makes the unit track a target state, ramping it up
// from IDLE through INITIALIZATION to LINKED (directly as the primary unit of a profile, or by
// way of WAIT_FOR_LOAD_APPLICATION and RAMP_UP as an additional unit that synchronises its DC
// voltage to the line) and back through RAMP_DOWN and RELEASE to IDLE, each transitional state
// under the state watchdog.
//
//   Nadrel unit(loop, {.powerUnit = powerUnit,
//                      .stateChangedCallback = onReached,      // awaited: (unit name, state)
//                      .stateNotReachedCallback = onMissed,    // (unit name, missed target)
//                      .hwLimitsQueue = &hwLimitsQueue});
//   unit.setPrimaryPowerUnit(primaryData);   // empty: the unit is the primary unit
//   unit.setNewState(VelkarUnitState::LINKED);
//
// Two endless tasks run for the life of the object: "<unit name>-StateRunner", which calls the
// routine of the present state every RUNNER_INTERVAL while the target is not met and sleeps
// once it is, and "<unit name>-LogTaskHandler", which writes the unit's data log while the unit
// is active. Events go to the unit's child "Nadrel" of the power stack's event logger, data
// lines to the logger "<unit name>Data". Everything runs on one event loop; nothing is locked.
//
// Where the behaviour is deliberately stricter than a plain state runner:
//   - RELEASE and IDLE are accepted also in service state FAULT, so a faulted unit can always be
//     taken off its line and have its AC relay opened; every other target is refused in FAULT.
//   - Requesting the target that is already met changes nothing.
//   - Each transitional state is supervised by its own full time-out from the moment it is
//     entered, also when it interrupts another transitional state.
//   - Reaching IDLE cancels a pending delayed IDLE request, so a stale one cannot release the
//     unit from a later link; a switch-off of the AC relay drops a deferred switch-on.
//   - The AC relay is commanded from what the state wants, compared with the last command, not
//     with the relay's feedback: a feedback that reads open does not keep the relay closed.

#include "domain/Range.hpp"
#include "domain/power/PowerUnit.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/Watchdog.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "net/PowerStackState.hpp"
#include "tarn/data/ServiceState.hpp"
#include "tarn/velkar/PrimaryUnitData.hpp"
#include "tarn/velkar/VelkarUnitState.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class Logger;
}

namespace tarn {

class Nadrel {
public:
    // Awaited by the state runner each time the present state equals the target.
    using StateChangedCallback =
        std::function<boost::asio::awaitable<void>(std::string unitName, VelkarUnitState state)>;
    // Called when the state watchdog finds that a transition took too long.
    using StateNotReachedCallback =
        std::function<void(const std::string& unitName, VelkarUnitState missedTarget)>;
    using HwLimitsQueue = framework::AsyncQueue<std::string>;

    struct Args {
        std::shared_ptr<domain::PowerUnit> powerUnit = nullptr;
        StateChangedCallback stateChangedCallback = nullptr;
        StateNotReachedCallback stateNotReachedCallback = nullptr;
        // Where changes of the unit's hardware limits are announced; may be left out.
        HwLimitsQueue* hwLimitsQueue = nullptr;
    };

    static constexpr double AC_RELAY_SWITCH_ON_DELAY = 0.5;  // s
    static constexpr int ACCEPTABLE_VOLTAGE_TOLERANCE = 2;   // V
    static constexpr int AC_POWER_FOR_RAMP_UP = 5000;        // W
    static constexpr int RAMP_DOWN_CURRENT_THRESHOLD = 2;    // A
    static constexpr double RUNNER_INTERVAL = 0.1;           // s
    static constexpr double IDLE_LINK_RELEASE_TIMEOUT = 0.1;  // s
    static constexpr int INITIALIZATION_TIMEOUT = 20;         // s
    static constexpr int WAIT_FOR_LOAD_TIMEOUT = 120;         // s
    static constexpr int RAMP_UP_TIMEOUT = 10;                // s
    static constexpr int RAMP_DOWN_TIMEOUT = 60;              // s
    static constexpr int RELEASE_DELAY = 4;                   // s
    // Longest time the AC relay's feedback may disagree with its command.
    static constexpr double AC_RELAY_SETTLING_TIME = 2.0;  // s
    // Longest wait in RELEASE, commands zeroed, for the output current to fall below
    // RAMP_DOWN_CURRENT_THRESHOLD before the AC relay opens all the same.
    static constexpr double RELAY_OPEN_CURRENT_TIMEOUT = 2.0;  // s
    static constexpr int LOG_INTERVAL = 1;                    // s
    static constexpr double INFO_LOG_INTERVAL = 0.5;          // s
    static constexpr double DEBUG_LOG_INTERVAL = 0.2;         // s
    static constexpr double COMMAND_TOLERANCE = 0.5;          // V for voltage, A for current
    static constexpr int AC_POWER_TOLERANCE = 500;            // W
    static constexpr int LOG_BUFFER_DELAY = 90;               // s

    // Must run on the loop's thread; the two tasks start once it has returned. Throws
    // std::invalid_argument without a power unit or a state-changed callback.
    Nadrel(framework::Loop& loop, Args args);
    // Stops the tasks and timers and commands the unit's output off (voltage, current and AC
    // limit 0, hardware enable off) and opens its AC relay.
    ~Nadrel();
    Nadrel(const Nadrel&) = delete;
    Nadrel& operator=(const Nadrel&) = delete;

    // Sets the target state and wakes the runner. Only IDLE, LINKED and RELEASE are accepted;
    // in service state FAULT only IDLE and RELEASE.
    void setNewState(VelkarUnitState state);

    // ---- read-only properties, computed when read
    const std::string& name() const;
    VelkarUnitState currentState() const { return _currentState; }
    VelkarUnitState targetState() const { return _targetState; }
    ServiceState serviceState() const { return _serviceState; }
    double measuredVoltage() const;
    double measuredCurrent() const;
    double minimumCurrent() const;
    // Rounded to one decimal (half to even).
    double maxAvailableAcPower() const;
    double presentAcPowerConsumption() const;
    // Present ranges: (discharge, charge), each rounded to one decimal.
    domain::Range powerRange() const;
    domain::Range currentRange() const;
    // Accounts for series/parallel mode and the maximum voltage of the present charge.
    domain::Range voltageRange() const;
    // Maxima from the number of modules and their ratings, as the unit gives them.
    domain::Range hardwareLimitedPowerRange() const;
    domain::Range hardwareLimitedCurrentRange() const;
    domain::Range hardwareLimitedVoltageRange() const;
    bool acRelayState() const;
    bool puWarnings() const;
    int maxInternalTemperature() const;
    // Every module's temperatures, module after module, cut toward zero.
    std::vector<int> moduleTemperatures() const;
    // Reads every module's inlet temperature (its primary temperature while it has no inlet
    // reading) and keeps them; the highest. Modules without either reading do not count; 0.0
    // when none has one.
    double maxInletTemperature();
    // The highest of the kept inlet temperatures of the enabled modules, 0.0 counting for each
    // disabled one; modules without a kept reading do not count; 0.0 when nothing counts.
    double maxActiveInletTemperature() const;
    const std::string& powerUnitRev() const;
    domain::PowerUnitType powerUnitType() const;
    net::PowerStackState powerStackState() const;

    // ---- operations
    const std::vector<domain::PowerUnitErrorContainer>& getErrors() const;
    // Refused (and logged) once the service state is FAULT (clearFault leaves it).
    void setServiceState(ServiceState state);
    // 0: no maximum.
    void setMaxAllowedVoltage(double maxVoltage);
    // Ignored in RAMP_DOWN, where the ramp-down owns the AC limit, and in RELEASE and IDLE.
    void setMaxAcPower(double maxAcPower);
    void setHeatingMode(bool enable);
    // The primary unit to synchronise to; empty: this unit is the primary unit.
    void setPrimaryPowerUnit(std::shared_ptr<PrimaryUnitData> powerUnit);
    // Applies the control loop's command in WAIT_FOR_LOAD_APPLICATION, LINKED and RAMP_DOWN.
    void adjustSetpoint(double voltageCmd, double currentCmd, bool openLoad);
    // The end of the process: the state runner stops and the output is commanded off at once,
    // without a ramp. The AC relay stays closed until openAcRelay() (or the unit's end).
    void switchOff();
    void openAcRelay() { _switchAcRelay(false); }
    struct AcRelayFault {
        std::string text;
        // The feedback reads closed while the relay is commanded open: the contacts are welded.
        bool welded = false;
        friend bool operator==(const AcRelayFault&, const AcRelayFault&) = default;
    };
    // Compares the AC relay's feedback with the last command: once they have disagreed for
    // AC_RELAY_SETTLING_TIME, the fault, once until they agree again. Called periodically by
    // the owner.
    std::optional<AcRelayFault> superviseAcRelay();
    // True once a present feedback has agreed with the command for AC_RELAY_SETTLING_TIME, as
    // superviseAcRelay last saw it.
    bool acRelayAgreesSettled() const;
    // Leaves the service state FAULT for `state` (the cause of the fault has passed).
    void clearFault(ServiceState state);

    // The data log's header line.
    static std::string_view _getHeader();

private:
    using Routine = void (Nadrel::*)();

    boost::asio::awaitable<void> _runner();
    void _targetStateNotReached();

    void _idleRoutine();
    void _initializationRoutine();
    void _waitForLoadApplication();
    void _rampUpRoutine();
    void _linkedRoutine();
    void _rampDownRoutine();
    void _releaseRoutine();
    // Enters `state`; arms the watchdog with `timeout` when the state is new or it is not
    // running. True when it was armed.
    bool _enterGuardedState(VelkarUnitState state, double timeout);
    bool _targetIsIdleOrRelease() const;

    void _commandOutputOff();
    void _newHWLimit();
    void _switchAcRelay(bool enable);
    void _setHardwareEnable(bool enable);

    boost::asio::awaitable<void> dataLoggingTask();
    std::string _buildLogMsg() const;
    void _logPresentAndTargetState();
    template <class... A>
    void _logEvent(framework::LogLevel level, std::string_view msg, const A&... args) {
        _logEventWithTopic({}, level, msg, args...);
    }
    template <class... A>
    void _logEventWithTopic(std::string_view topic, framework::LogLevel level,
                            std::string_view msg, const A&... args) {
        if (!_eventLoggerEnabledFor(level)) return;
        if constexpr (sizeof...(A) == 0) {
            _writeEvent(topic, level, msg);
        } else {
            _writeEvent(topic, level, framework::formatPrintf(msg, args...));
        }
    }
    bool _eventLoggerEnabledFor(framework::LogLevel level) const;
    void _writeEvent(std::string_view topic, framework::LogLevel level, std::string_view message);

    framework::Loop& _loop;
    std::shared_ptr<domain::PowerUnit> _powerUnit;
    StateChangedCallback _stateChangedCallback;
    StateNotReachedCallback _stateNotReachedCallback;
    HwLimitsQueue* _hwLimitsQueue;
    framework::AsyncEvent _newStateEvent;
    VelkarUnitState _currentState = VelkarUnitState::IDLE;
    VelkarUnitState _targetState = VelkarUnitState::IDLE;
    std::shared_ptr<framework::Logger> _eventLogger;
    std::shared_ptr<framework::Logger> _dataLogger;
    framework::Watchdog _stateWatchdog;
    Routine _stateRoutine = &Nadrel::_idleRoutine;
    framework::AsyncEvent _dataLoggingEvent;
    // The pending delayed IDLE request of the release routine; empty when none was made.
    framework::DelayedCall _callIdleStateHandle;
    // A switch-on of the AC relay deferred by AC_RELAY_SWITCH_ON_DELAY.
    framework::DelayedCall _deferredRelaySwitchOn;
    // Monotonic time of the last switch-on of the AC relay; empty before the first.
    std::optional<double> _lastSwitchOnTime;
    // The last command to the AC relay; empty before the first (the feedback stands in).
    std::optional<bool> _relayCommand;
    // Since when the relay's feedback disagrees with its command; since when a present
    // feedback agrees with it.
    std::optional<double> _relayDisagreesSince;
    std::optional<double> _relayAgreesSince;
    bool _relayFaultReported = false;
    std::shared_ptr<PrimaryUnitData> _externalPrimaryUnit;
    // Since when the release routine, commands zeroed, waits for the output current to vanish.
    std::optional<double> _currentWaitSince;
    // The state in which a set-point was last ignored (logged once per state).
    std::optional<VelkarUnitState> _setpointIgnoredIn;
    ServiceState _serviceState = ServiceState::BOOT;
    bool _inOpenLoad = true;
    // Per module, its temperature of the last inlet reading; empty before it and without data.
    std::vector<std::optional<double>> _inletTemperatures;
    // Lets the power unit's hardware-limit callback outlive this object harmlessly.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    framework::TaskPtr _runnerHandle;
    framework::TaskPtr _logTaskHandler;
};

}  // namespace tarn
