#pragma once
// The driver of one bidirectional power module on the CAN bus. The power unit creates one per
// module on the loop of its process, with the CAN channel, the module address and an optional
// power cap, and commands it through PowerModuleI:
//
//   Tavrinel module(loop, can, 3);            // sends nothing yet
//   module.startCommunication();              // periodic requests; listeners the first time
//   module.setOutputCommand(true, 400.0, 12.0, false);
//   module.stopCommunication();
//
// The channel repeats the requests and commands (no timer of the driver's own); the answers are
// decoded into the live record by content-filtered listeners, six of them supervised. The
// driver lowers the module's current limit in software while a board temperature rises past its
// derating point (its one task, "InfyModule(<address>)-DeratingTask").
//
// Where the driver is stricter than a plain reading of the module:
//   - a supervised answer that times out while communicating makes the module not ready at
//     once; when the last time-out clears ("Clear CAN timeout"), readiness follows the status
//     flags again (the status frame that resumed early is not handed over again while it stays
//     unchanged);
//   - the AC power estimate (and mains current) follows every voltage and current answer too,
//     not only the mains answer, which is handed over only when the mains move;
//   - an answer whose content did not change is not handed over again, so what the driver
//     derives from its answers is kept current without them: an enabling command releases the
//     derating task again once a model-data answer has come, and the available current and
//     power are re-evaluated on every command and derating step (the plausibility window may
//     pass, the factor may move, while the module's answer stays the same);
//   - setOutputCommand bounds the command: the voltage to [0, dcVoltageMax], the current's
//     magnitude to dcCurrentAvailable times the derating factor; a non-finite command switches
//     the output off, with one error line until a finite command comes; a change within
//     COMMAND_TOLERANCE of the last sent command waits, a step to 0 never does;
//   - derating keeps a side that is at or past its maximum temperature at 0 A, skips steps
//     without a positive model maximum (logged once) and survives a failing step.
// Destroying the driver commands a communicating module off, cancels its task, removes its
// listeners and stops its transmissions.

#include "power/modules/PowerModuleI.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/util/Stopwatch.hpp"
#include "hal/can/CanDatabase.hpp"
#include "hal/can/SocketCan.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class Logger;
}

namespace power {

class Tavrinel final : public PowerModuleI {
public:
    // ---- limits, computation and derating
    static constexpr int MIN_DC_VOLTAGE = 150;        // V
    static constexpr int MAX_DC_VOLTAGE = 500;        // V
    static constexpr int MAX_DC_CURRENT = 40;         // A
    static constexpr double MIN_DC_CURRENT = 0.3;     // A
    static constexpr int MAX_DC_POWER = 16000;        // W
    static constexpr int MAX_AC_CURRENT = 22;         // A
    static constexpr double EFFICIENCY = 0.95;
    static constexpr int NOF_PHASES = 3;
    static constexpr double SQROOT_THREE = 1.7320508075688772;
    static constexpr double IDLE_AC_CURRENT = 0.4;    // A
    static constexpr int WAIT_FOR_PLAUSIBLE_AVAILABLE_CURRENT = 10;  // s
    static constexpr double COMMAND_TOLERANCE = 0.5;  // V or A
    static constexpr int SW_DERATING_MARGING = 5;     // degrees C
    static constexpr int MAX_PRIMARY_TEMP = 100;      // degrees C
    static constexpr int MAX_SECONDARY_TEMP = 80;     // degrees C
    static constexpr int DERATING_TASK_INTERVAL = 10;  // s
    static constexpr std::string_view DERATING_TASK_BASE_NAME = "InfyModule({})-DeratingTask";

    // ---- periods, time-outs and tags
    static constexpr double REQUEST_VOLTAGE_CURRENT_PERIOD = 0.1;
    static constexpr double REQUEST_INPUT_VOLTAGE_PERIOD = 1.0;
    static constexpr double REQUEST_TEMP_ERROR_INFO_PERIOD = 1.0;
    static constexpr double REQUEST_AVAILABLE_CURRENT_PERIOD = 1.0;
    static constexpr double REQUEST_BARCODE_PERIOD = 2.0;
    static constexpr double REQUEST_TEMPERATURE_FAN_PERIOD = 6.0;
    static constexpr double REQUEST_VERSION_INFO_PERIOD = 2.0;
    static constexpr double REQUEST_MODEL_SPEC_PERIOD = 1.0;
    static constexpr double REQUEST_WALK_IN_PERIOD = 2.0;
    static constexpr double REQUEST_POWER_ON_OFF_PERIOD = 2.0;
    static constexpr double REQUEST_SET_VOLTAGE_CURRENT_PERIOD = 0.1;
    static constexpr double REQUEST_TIMEOUT_SHORT = 2.0;
    static constexpr double REQUEST_TIMEOUT = 10.0;
    static constexpr int TAG_DC_BOARD_TEMP = 4359;   // 0x1107
    static constexpr int TAG_PFC_BOARD_TEMP = 4360;  // 0x1108
    static constexpr int TAG_FAN_RPM = 4609;         // 0x1201

    // ---- published for the power unit
    static constexpr int DEBUG = 1;
    static constexpr int PEAK_CURRENT_RIPPLE = 8;
    static constexpr double CABLE_CHECK_CURRENT = 2.345;        // A
    static constexpr double DC_SIDE_DISCHARGE_CURRENT = -1.234;  // A
    static constexpr int MAX_OPENLOAD_CURRENT = 1;              // A
    static constexpr double AC_POWER_CALIB_FACTOR = 1.0;
    static constexpr int AC_POWER_CALIB_OFFSET = 0;
    static constexpr int IDLE_AC_POWER = 276;  // W
    static constexpr double CONTROL_FREQUENCY = 0.2;
    static constexpr int MAX_LOG_TIME_AFTER_TIMEOUT = 20;
    static constexpr double REQUEST_ACK_PERIOD = 0.2;  // s
    static constexpr int FAN_POWER_PRIORITY_MODE = 0xA0;
    static constexpr int FAN_POWER_DENOISE_MODE = 0xA1;
    static constexpr int FAN_POWER_QUIET_MODE = 0xA2;
    static constexpr double HEATING_CURRENT_CMD = 0.0;  // A
    static constexpr double HEATING_VOLTAGE_CMD = 0.0;  // V
    static constexpr int HEATING_MAX_START_TEMP = 50;   // degrees C
    static constexpr int RESET_VARIABLE_THRESHOLD = 5;

    // ---- the frame database, compiled into the program from this file
    static constexpr std::string_view CAN_DB_PATH = "data/INFY_REG.dbc";
    // Read once per process; throws hal::CanDatabaseError when the compiled-in file is refused
    // (every construction asks for it first, so a bad file fails the first driver).
    static const hal::CanDatabase& CAN_DATABASE();

    // Unit name to the resolution of the content filters.
    static const hal::FilterSpecs& filterSpecs();

    // Must run on `loop`'s thread; starts the derating task (it first runs after the
    // constructor has returned). Sends nothing and registers no listener.
    Tavrinel(framework::Loop& loop, hal::SocketCan& can, int moduleAddr,
             std::optional<int> maxPowerPerModule = std::nullopt);
    ~Tavrinel() override;
    Tavrinel(const Tavrinel&) = delete;
    Tavrinel& operator=(const Tavrinel&) = delete;

    // ---- PowerModuleI
    const TavrinelData& getDataStruct() const override { return _data; }
    std::array<double, 3> getTemperatures() const override;
    bool isActive() const override { return _data.bIsActive; }
    bool isReady() const override { return _moduleReady; }
    int getTxCanId() const override { return txCanId; }
    void setOutputCommand(bool enable, double voltageCmd, double currentCmd, bool softstart) override;
    PowerModuleCmdData getOutputCmd() const override;
    int getIdentifier() const override { return _data.identifier; }
    bool isEnabled() const override { return _isEnabled; }
    bool isDerating() const override { return _deratingActive; }
    double getMaxCurrent(double voltage) const override;
    static std::vector<std::string> getWarnings() { return {}; }
    void startCommunication() override;
    void stopCommunication() override;

    // ---- public fields
    hal::SocketCan& can;
    const int txCanId;
    std::optional<double> maxPrimaryCurrent;
    std::optional<double> maxSecondaryCurrent;
    double voltageSpCalibFactor = 1;
    double voltageSpCalibOffset = 0;
    double currentSpCalibFactor = 1;
    double currentSpCalibOffset = 0;
    double modelHwMaxDcCurrent = 0;
    std::array<int, 2> dcSwVersion{0, 0};
    std::array<int, 2> pfcSwVersion{0, 0};
    std::array<int, 2> hwVersion{0, 0};

    // ---- for tests and the power unit's diagnostics
    double deratingFactor() const { return _deratingFactor; }
    bool isCommunicating() const { return _isCommunicating; }
    // CAN ids of the supervised answers that are in time-out, in registration order.
    std::vector<std::uint32_t> framesInTimeout() const;
    bool deratingEventSet() const { return _deratingTaskEvent.is_set(); }
    // One derating step, as the task runs it.
    void runDeratingStep() { _swDerating(); }

private:
    using Handler = void (Tavrinel::*)(const hal::CANFrameData&);
    struct ReceiveEntry {
        Handler handler;
        std::optional<double> timeout;
    };
    using RequestTable = std::vector<std::pair<std::string, std::pair<hal::SignalMap, double>>>;
    using SequenceTable =
        std::vector<std::pair<std::string, std::pair<std::vector<hal::SignalMap>, double>>>;

    // receive side
    void _bcmCanTimeoutLog();
    void _bcmCanTimeout(std::uint32_t canId);
    void _bcmReceiveResumed(std::uint32_t canId);
    void _addBCMSocketListeners();
    void _setupCommunication();
    void _rcvVoltageCurrent(const hal::CANFrameData& canFrame);
    void _rcvTemperatureErrorInfo(const hal::CANFrameData& canFrame);
    bool _hasError() const;
    void _rcvInputVoltage(const hal::CANFrameData& canFrame);
    // fACRealPower and mainsCurrent from the output and the mains as last received.
    void _updateAcEstimate();
    // dcCurrentAvailable and powerAvailable from the last available-current answer, the
    // plausibility window and the derating factor.
    void _updateAvailable();
    void _rcvAvailableCurrent(const hal::CANFrameData& canFrame);
    void _rcvModelSpecification(const hal::CANFrameData& canFrame);
    void _rcvBarcode(const hal::CANFrameData& canFrame);
    void _rcvTemperatureFan(const hal::CANFrameData& canFrame);
    void _rcvVersionInfo(const hal::CANFrameData& canFrame);
    void _rcvAck(const hal::CANFrameData& canFrame);
    boost::asio::awaitable<void> _deratingRoutine();
    void _swDerating();
    void _resetRxData();
    void _initData();
    void _logData();

    // helpers
    hal::DecodedSignals decodeFrame(const hal::CANFrameData& canFrame, std::uint32_t& frameId) const;
    hal::CANFrameData txFrame(const hal::CanMessage& message, const hal::SignalMap& values) const;
    bool debugEnabled() const;
    bool timeoutEntry(std::uint32_t canId, bool value);
    double stopwatchElapsed() const { return _waitTimeTillReady.elapsed(); }

    framework::Loop& _loop;
    TavrinelData _data;
    int _canShiftedIdentifier = 0;
    std::optional<int> _maxPowerPerModule;
    double _dcVoltageCmd = 0.0;
    double _dcCurrentCmd = 0.0;
    bool _moduleReady = false;
    framework::Stopwatch _waitTimeTillReady;
    bool _waitTimeTillReadyRunning = false;
    bool _isEnabled = false;
    bool _isSoftStart = false;
    double _lastPrimaryTemp = 0;
    double _lastSecondaryTemp = 0;
    double _deratingFactor = 1.0;
    RequestTable _canPeriodicRequest;
    SequenceTable _canPeriodicRequestSequence;
    std::vector<std::pair<std::string, ReceiveEntry>> _canPeriodicReceive;
    std::set<std::uint32_t> _periodicSendFrameIds;
    bool _isCommunicating = false;
    std::vector<std::pair<std::uint32_t, bool>> _timeoutOnBCMSockets;
    bool _lastCcEnable = false;
    std::shared_ptr<framework::Logger> _logger;
    bool _deratingActive = false;
    framework::AsyncEvent _deratingTaskEvent;
    framework::TaskPtr _deratingTask;
    bool _firstCommunication = true;
    bool _noModelMaximumLogged = false;
    bool _modelSpecificationSeen = false;
    bool _availableCurrentSeen = false;
    bool _nonFiniteCommandLogged = false;
    std::vector<hal::CanListenerId> _listenerIds;
};

}  // namespace power
