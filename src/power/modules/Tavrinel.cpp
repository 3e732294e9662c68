// Construction, queries, data operations and the transmit side of the power module driver.

#include "power/modules/Tavrinel.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace power {

namespace detail {
// The compiled-in frame database file (generated from data/INFY_REG.dbc).
extern const char* const kInfyRegDbcText;
// Must be the exact length of the text above: the parser gets both as one string_view and does not
// look for a terminator here.
extern const std::size_t kInfyRegDbcSize;
}  // namespace detail

// The function-local static is parsed on the first call, and callers may keep the returned
// reference. If the parse throws, the static stays uninitialized and the next call parses again.
const hal::CanDatabase& Tavrinel::CAN_DATABASE() {
    static const hal::CanDatabase database = hal::CanDatabase::parse(
        std::string_view(detail::kInfyRegDbcText, detail::kInfyRegDbcSize), CAN_DB_PATH);
    return database;
}

// Built on the first call and shared by all drivers of the process, so a changed step applies to
// every module.
const hal::FilterSpecs& Tavrinel::filterSpecs() {
    static const hal::FilterSpecs specs{{"A", 1},   {"V", 1},    {"kW", 0.1}, {"Hz", 1},
                                        {"C", 2},   {"rpm", 50}, {"mV", 100}, {"mA", 100},
                                        {"dV", 1},  {"dA", 1}};
    return specs;
}

// The loop and the channel are held by reference and must outlive the driver. The body's order
// matters: the power cap is stored before _initData() reads it, the logger exists before
// debugEnabled() uses it, and _setupCommunication() comes after the limits because it copies
// dcVoltageMin.
Tavrinel::Tavrinel(framework::Loop& loop, hal::SocketCan& can_, int moduleAddr,
                   std::optional<int> maxPowerPerModule)
    : can(can_),
      txCanId(moduleAddr),
      _loop(loop),
      _waitTimeTillReady([&loop] { return loop.monotonic(); }),
      _deratingTaskEvent(loop) {
    CAN_DATABASE();  // a refused database fails the construction
    _data.identifier = moduleAddr;
    _data.inletTemp.reset();  // no reading until the module's first status frame
    _data.secondaryTemp = 0;
    // Moves the address above the low byte of the CAN id: address 3 becomes 0x300, which is added
    // to the frame id of each transmitted message.
    _canShiftedIdentifier = _data.identifier << 8;
    _maxPowerPerModule = maxPowerPerModule;
    _initData();
    _logger = framework::getLogger("PUModule" + std::to_string(_data.identifier));
    // The column header of the data log. _logData() writes its values in this same order, command
    // fields before data fields.
    if (debugEnabled())
        _logger->debug(recordFieldNames<PowerModuleCmdData>() + ";" + recordFieldNames<TavrinelData>());
    std::string taskName(DERATING_TASK_BASE_NAME);
    // Replaces the two characters of the placeholder with the address, so address 3 gives
    // "InfyModule(3)-DeratingTask".
    taskName.replace(taskName.find("{}"), 2, std::to_string(txCanId));
    _deratingTask = framework::Task::create(_loop, _deratingRoutine(), taskName);
    _deratingTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
    _setupCommunication();
}

Tavrinel::~Tavrinel() {
    // Cancelled first, because the task's coroutine works on this object's members.
    _deratingTask->cancel();
    // The last frames the module hears switch it off: it must not run on until its own
    // command time-out.
    try {
        // Has to precede the stopping of the transmissions below. It returns at once when
        // communication is not running, so a driver that was never started sends nothing here.
        setOutputCommand(false, 0.0, 0.0, false);
    } catch (const std::exception& e) {
        _logger->error("Switching the module off failed: %s", e.what());
    }
    // A channel that fails here (an interface gone down) must not end the process.
    for (const auto id : _listenerIds) {
        // The try block is inside the loop so that one failing id does not keep the remaining ones
        // from being removed.
        try {
            can.removeListener(id);
        } catch (const std::exception& e) {
            _logger->error("Removing a CAN listener failed: %s", e.what());
        }
    }
    for (const auto id : _periodicSendFrameIds) {
        try {
            can.stopPeriodicSend(id);
        } catch (const std::exception& e) {
            _logger->error("Stopping a CAN transmission failed: %s", e.what());
        }
    }
}

bool Tavrinel::debugEnabled() const { return _logger->isEnabledFor(framework::LogLevel::Debug); }

// ---------------------------------------------------------------- data

void Tavrinel::_initData() {
    _data.fCcMaxAcCurrLimit = MAX_AC_CURRENT;
    _data.bIsActive = false;
    _data.dcCurrentAvailable = MAX_DC_CURRENT;
    _data.acCurrentMax = MAX_AC_CURRENT;
    _data.dcVoltageMax = MAX_DC_VOLTAGE;
    _data.dcVoltageMin = MIN_DC_VOLTAGE;
    _data.dcCurrentMin = MIN_DC_CURRENT;
    // A missing cap and a cap of 0 both mean the full 16000 W. A cap of 12000 gives 12000, and one
    // of 20000 is cut back to 16000.
    _data.powerMax = (_maxPowerPerModule && *_maxPowerPerModule != 0)
                         ? std::min(MAX_DC_POWER, *_maxPowerPerModule)
                         : MAX_DC_POWER;
    _data.powerAvailable = _data.powerMax;
    _data.lStMainPhasesVoltage = {0, 0, 0};
    _data.lStMainPhasesCurrent = {0, 0, 0};
}

// Returns the received readings and status to their start values. The limits and available figures
// from _initData() stay, as do the command and the serial number. The inlet and primary
// temperatures become empty, not 0, since 0 is a valid reading.
void Tavrinel::_resetRxData() {
    _data.bErDCOVS = false;
    _data.bIsActive = false;
    _data.bErHIGHMAINS = false;
    _data.bErLOWMAINS = false;
    _data.bErHIGHTEMP = false;
    _data.bErDCUVS = false;
    _data.bErCNTCOMMFAIL = false;
    _data.iMainStatus = 0;
    _data.iSubStatus = 0;
    _data.mainsCurrent = 0;
    _data.dcCurrent = 0;
    _data.dcVoltage = 0;
    _data.primaryTemp.reset();
    _data.secondaryTemp = 0;
    _data.inletTemp.reset();
    _data.iFanSpeed1 = 0;
    _data.iFanSpeed2 = 0;
    _data.mainsVoltage = 0;
    _data.iCanTimeouts = 0;
}

void Tavrinel::_logData() {
    if (!debugEnabled()) return;
    _logger->debug(recordFieldValues(getOutputCmd()) + ";" + recordFieldValues(_data));
}

// ---------------------------------------------------------------- queries

std::array<double, 3> Tavrinel::getTemperatures() const {
    // A 0 in the first two places can be a real reading or a missing one; only the optionals in
    // the live record tell them apart.
    return {_data.inletTemp.value_or(0.0), _data.primaryTemp.value_or(0.0), _data.secondaryTemp};
}

// Voltage, current and enable are those of the last command that passed the change check, after
// bounding, so they can differ slightly from the latest request. Softstart follows each command
// taken while communicating.
PowerModuleCmdData Tavrinel::getOutputCmd() const {
    return {.enable = _isEnabled, .softstart = _isSoftStart, .dcVoltageCmd = _dcVoltageCmd,
            .dcCurrentCmd = _dcCurrentCmd};
}

// The hardware limit of 40 A at any voltage. Derating and the module's available current are not
// included.
double Tavrinel::getMaxCurrent(double) const { return MAX_DC_CURRENT; }

// ---------------------------------------------------------------- transmit side

void Tavrinel::_setupCommunication() {
    // The values are copied here, once: each startCommunication() begins with a setpoint of 150 V
    // and 0 A, whatever was commanded before. Names must match messages in the frame database,
    // where they are looked up at start.
    _canPeriodicRequest = {
        {"REQUEST_MODEL_SPECIFICATION", {{}, REQUEST_MODEL_SPEC_PERIOD}},
        {"REQUEST_BARCODE", {{}, REQUEST_BARCODE_PERIOD}},
        {"REQUEST_VERSION_INFO", {{}, REQUEST_VERSION_INFO_PERIOD}},
        {"REQUEST_VOLTAGE_CURRENT", {{}, REQUEST_VOLTAGE_CURRENT_PERIOD}},
        {"REQUEST_INPUT_VOLTAGE", {{}, REQUEST_INPUT_VOLTAGE_PERIOD}},
        {"REQUEST_TEMPERATURE_ERROR_INFO", {{}, REQUEST_TEMP_ERROR_INFO_PERIOD}},
        {"REQUEST_AVAILABLE_CURRENT", {{}, REQUEST_AVAILABLE_CURRENT_PERIOD}},
        {"COMMAND_WALK_IN", {{{"ENABLED", 0}, {"WALK_IN_TIME", 0}}, REQUEST_WALK_IN_PERIOD}},
        {"COMMAND_SET_VOLTAGE_CURRENT",
         {{{"OUTPUT_VOLTAGE", _data.dcVoltageMin}, {"OUTPUT_CURRENT", _dcCurrentCmd}},
          REQUEST_SET_VOLTAGE_CURRENT_PERIOD}},
    };
    // The three requests differ only in their tag and share one CAN id, so they go out as one
    // sequence and a single stop ends them all.
    _canPeriodicRequestSequence = {
        {"REQUEST_TEMPERATURE_FAN_SPEED",
         {{{{"MSG_TAG", TAG_DC_BOARD_TEMP}}, {{"MSG_TAG", TAG_PFC_BOARD_TEMP}}, {{"MSG_TAG", TAG_FAN_RPM}}},
          REQUEST_TEMPERATURE_FAN_PERIOD}},
    };
    // The number is the time-out in seconds; nullopt leaves an answer unsupervised. Voltage and
    // current are requested every 0.1 s with a time-out of 2 s, so about 20 requests go unanswered
    // before it expires.
    _canPeriodicReceive = {
        {"RESPONSE_VOLTAGE_CURRENT", {&Tavrinel::_rcvVoltageCurrent, REQUEST_TIMEOUT_SHORT}},
        {"RESPONSE_INPUT_VOLTAGE", {&Tavrinel::_rcvInputVoltage, REQUEST_TIMEOUT}},
        {"RESPONSE_TEMPERATURE_ERROR_INFO", {&Tavrinel::_rcvTemperatureErrorInfo, REQUEST_TIMEOUT}},
        {"RESPONSE_AVAILABLE_CURRENT", {&Tavrinel::_rcvAvailableCurrent, REQUEST_TIMEOUT}},
        {"RESPONSE_MODEL_SPECIFICATION", {&Tavrinel::_rcvModelSpecification, REQUEST_TIMEOUT}},
        {"RESPONSE_BARCODE", {&Tavrinel::_rcvBarcode, std::nullopt}},
        {"RESPONSE_VERSION_INFO", {&Tavrinel::_rcvVersionInfo, std::nullopt}},
        {"RESPONSE_TEMPERATURE_FAN_SPEED", {&Tavrinel::_rcvTemperatureFan, std::nullopt}},
        {"RESPONSE_POWER_ON_OFF_ACK", {&Tavrinel::_rcvAck, std::nullopt}},
        {"RESPONSE_SET_VOLTAGE_CURRENT_ACK", {&Tavrinel::_rcvAck, REQUEST_TIMEOUT_SHORT}},
        {"RESPONSE_WALK_IN_ACK", {&Tavrinel::_rcvAck, std::nullopt}},
        {"RESPONSE_SET_FAN_MODE_ACK", {&Tavrinel::_rcvAck, std::nullopt}},
    };
}

hal::CANFrameData Tavrinel::txFrame(const hal::CanMessage& message, const hal::SignalMap& values) const {
    return {.canId = message.frameId + static_cast<std::uint32_t>(_canShiftedIdentifier),
            .data = message.encode(values),
            .extended = message.extended};
}

void Tavrinel::startCommunication() {
    if (_isCommunicating) return;
    _logger->info("Start CAN communication");
    _isCommunicating = true;
    const auto& db = CAN_DATABASE();
    for (const auto& [name, entry] : _canPeriodicRequest) {
        const auto frame = txFrame(db.messageByName(name), entry.first);
        can.sendPeriodic(frame, entry.second);
        // Every id handed to the channel is recorded here, as stopCommunication() and the
        // destructor stop only what this set holds.
        _periodicSendFrameIds.insert(frame.canId);
    }
    for (const auto& [name, entry] : _canPeriodicRequestSequence) {
        const auto& message = db.messageByName(name);
        std::vector<hal::CANFrameData> frames;
        for (const auto& values : entry.first) frames.push_back(txFrame(message, values));
        const auto canId = message.frameId + static_cast<std::uint32_t>(_canShiftedIdentifier);
        can.sendPeriodicSequence(frames, entry.second, canId);
        _periodicSendFrameIds.insert(canId);
    }
    if (debugEnabled()) _logger->debug(framework::recordText(_data));
    // Listeners stay registered across a stop and restart and are removed only in the destructor.
    // Without this flag each restart would register them a second time.
    if (_firstCommunication) {
        _firstCommunication = false;
        _addBCMSocketListeners();
    }
}

// Sends no off command, it only ends the repetition of the frames. A caller that wants the output
// commanded off must do so before this call, because setOutputCommand() ignores commands
// afterwards.
void Tavrinel::stopCommunication() {
    if (!_isCommunicating) return;
    _logger->info("Stop CAN communication");
    _moduleReady = false;
    for (const auto id : _periodicSendFrameIds) can.stopPeriodicSend(id);
    _periodicSendFrameIds.clear();
    _isCommunicating = false;
    if (debugEnabled()) _logger->debug(framework::recordText(_data));
}

// Bounds the request, compares it with the last accepted command and, only on a change, hands new
// periodic frames to the channel. The channel keeps repeating them, so an unchanged command costs
// no bus set-up.
void Tavrinel::setOutputCommand(bool enable, double voltageCmd, double currentCmd, bool softstart) {
    // A command given while communication is stopped is dropped, not stored for later;
    // getOutputCmd() keeps showing the earlier one.
    if (!_isCommunicating) return;
    // A command that cannot be taken switches the module off; logged once until a finite one.
    if (!std::isfinite(voltageCmd) || !std::isfinite(currentCmd)) {
        if (!_nonFiniteCommandLogged)
            _logger->error("setOutputCommand refused: voltageCmd=%s, currentCmd=%s is not a finite "
                           "command; output off",
                           framework::floatText(voltageCmd), framework::floatText(currentCmd));
        _nonFiniteCommandLogged = true;
        // The refused command continues as an ordinary off command, so the change check below can
        // still send it. A NaN left in place would fail each threshold comparison and never count
        // as a move.
        enable = false;
        voltageCmd = 0.0;
        currentCmd = 0.0;
    } else {
        _nonFiniteCommandLogged = false;
    }
    if (!enable)
        _deratingTaskEvent.clear();
    else if (_modelSpecificationSeen)
        _deratingTaskEvent.set();  // an unchanged model-data answer is not handed over again
    _isSoftStart = softstart;
    // The available figures as of now: the plausibility window may have passed without a
    // changed available-current answer.
    if (_availableCurrentSeen) _updateAvailable();
    // Never beyond what the module may deliver now.
    const double voltage = std::clamp(voltageCmd, 0.0, std::max(0.0, _data.dcVoltageMax));
    // With 40 A available and a derating factor of 0.5 the limit is 20 A, in both directions: a
    // request of -30 A becomes -20 A. The outer max keeps the clamp bounds in order should the
    // product be negative.
    const double currentLimit = std::max(0.0, _data.dcCurrentAvailable * _deratingFactor);
    const double current = std::clamp(currentCmd, -currentLimit, currentLimit);
    // Small changes wait until they add up; a step to zero is always sent: the last step of a
    // ramp-down must not leave the module delivering.
    const auto moved = [](double next, double last) {
        // The comparison is with the last accepted value, not the last request: from 12.0, a
        // request of 12.3 is held and a following 12.6 goes out. A step from 0.3 to 0 passes
        // although it is below the tolerance.
        return std::abs(next - last) > COMMAND_TOLERANCE || (next == 0.0 && last != 0.0);
    };
    // One moved value is enough, and then all three are taken over, including a small change that
    // would have waited alone. Softstart is not compared, so changing only that sends nothing.
    const bool changed =
        moved(current, _dcCurrentCmd) || moved(voltage, _dcVoltageCmd) || enable != _isEnabled;
    if (!changed) return;
    _dcVoltageCmd = voltage;
    _dcCurrentCmd = current;
    _isEnabled = enable;
    if (debugEnabled())
        _logger->debug("setOutputCommand - enable=" + framework::boolText(enable) +
                       ", voltageCmd=" + framework::floatText(voltage) +
                       ", currentCmd=" + framework::floatText(current) +
                       ", softstart=" + framework::boolText(softstart));
    // The module is switched on only above its minimum voltage: with a minimum of 150 V, an
    // enabled command of 150 V still means off here, while isEnabled() reports true.
    const bool ccEnable = _isEnabled && _dcVoltageCmd > _data.dcVoltageMin;
    const auto& db = CAN_DATABASE();
    // The on/off frame is renewed only when this state flips; between flips the channel repeats
    // the last one every 2 s.
    if (ccEnable != _lastCcEnable) {
        if (ccEnable) {
            // Timing restarts at each switch-on, so time from an earlier on phase does not count.
            _waitTimeTillReady.start();
            _waitTimeTillReadyRunning = true;
        } else {
            _waitTimeTillReadyRunning = false;
        }
        _lastCcEnable = ccEnable;
        const auto frame = txFrame(db.messageByName("COMMAND_POWER_ON_OFF"), {{"POWER_OFF", ccEnable ? 0.0 : 1.0}});
        can.sendPeriodic(frame, REQUEST_POWER_ON_OFF_PERIOD);
        _periodicSendFrameIds.insert(frame.canId);
    }
    // At or below the minimum voltage the frame carries that minimum with 0 A instead of the
    // command: 100 V and 5 A go out as 150 V and 0 A, while the stored command keeps 100 V and 5
    // A.
    const auto& setMessage = db.messageByName("COMMAND_SET_VOLTAGE_CURRENT");
    const hal::SignalMap values =
        _dcVoltageCmd > _data.dcVoltageMin
            ? hal::SignalMap{{"OUTPUT_VOLTAGE", _dcVoltageCmd}, {"OUTPUT_CURRENT", _dcCurrentCmd}}
            : hal::SignalMap{{"OUTPUT_VOLTAGE", _data.dcVoltageMin}, {"OUTPUT_CURRENT", 0.0}};
    const auto frame = txFrame(setMessage, values);
    can.sendPeriodic(frame, REQUEST_SET_VOLTAGE_CURRENT_PERIOD);
    // The set keeps one entry per id, so repeated commands do not lead to repeated stops.
    _periodicSendFrameIds.insert(frame.canId);
}

}  // namespace power
