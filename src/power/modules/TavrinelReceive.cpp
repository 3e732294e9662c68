// The receive side of the power module driver: listeners, supervision, module status and the
// decoders of every answer.

#include "power/modules/Tavrinel.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Rounding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace power {

namespace {

std::string hexId(std::uint32_t id) { return fmt::format("{:#x}", id); }

// Rounding to one decimal on the exact binary value, half to even: the quick way where the
// value is not within reach of a halfway point, the exact one otherwise.
double round1(double x) {
    // 12.34 gives y = 123.4 and r = 123; the distance 0.4 is clear of 0.5, so the result is 12.3.
    // 0.25 gives y = 2.5, which lies on the halfway point and goes to the exact rounding.
    const double y = x * 10.0;
    // From about 1e12 on, neighbouring doubles lie further apart than the 1e-6 margin, so the
    // halfway test would mean nothing there. Such values, infinities and NaN take the exact way.
    if (std::isfinite(y) && std::abs(y) < 1e12) {
        const double r = std::nearbyint(y);
        if (std::abs(std::abs(y - r) - 0.5) > 1e-6) return r / 10.0;
    }
    return framework::roundHalfEven(x, 1);
}

}  // namespace

// Takes the module's identifier off the CAN id, the reverse of the sum in _addBCMSocketListeners,
// so that the modules share one set of database messages. With identifier 3, a message of frame id
// 0x100 arrives as 0x103 and is looked up as 0x100. The base id also goes back to the caller,
// which uses it in its log lines.
hal::DecodedSignals Tavrinel::decodeFrame(const hal::CANFrameData& canFrame, std::uint32_t& frameId) const {
    frameId = canFrame.canId - static_cast<std::uint32_t>(_data.identifier);
    return CAN_DATABASE().messageByFrameId(frameId).decode(canFrame.data);
}

// ---------------------------------------------------------------- listeners and supervision

void Tavrinel::_addBCMSocketListeners() {
    // Registers one filtered listener for each entry of _canPeriodicReceive and keeps the returned
    // ids in _listenerIds. The callbacks hold a plain pointer to this driver, so none of them may
    // run after it is gone.
    const auto& db = CAN_DATABASE();
    for (const auto& [name, entry] : _canPeriodicReceive) {
        const auto& message = db.messageByName(name);
        const hal::CANFrameData filter{
            .canId = message.frameId + static_cast<std::uint32_t>(_data.identifier),
            .data = hal::getFilterMask(message, filterSpecs()),
            .extended = message.extended};
        if (debugEnabled())
            _logger->debug("PUModule" + std::to_string(_data.identifier) +
                           " - Add bcm socket listener for canId=" + hexId(filter.canId) + ", name=" + name);
        // The callback captures this copy of the member pointer and so does not depend on the
        // table entry later.
        const Handler handler = entry.handler;
        hal::CanListenerOptions options{
            .callback = [this, handler](const hal::CANFrameData& frame) { (this->*handler)(frame); }};
        // Supervision applies to entries with a timeout. Each one starts out marked as overdue, so
        // an answer counts as missing until _bcmReceiveResumed clears its mark.
        if (entry.timeout) {
            timeoutEntry(filter.canId, true);
            options.timeout = entry.timeout;
            options.timeoutCallback = [this](std::uint32_t canId) { _bcmCanTimeout(canId); };
            options.receivingResumedCallback = [this](std::uint32_t canId) { _bcmReceiveResumed(canId); };
        }
        _listenerIds.push_back(can.addFilteredListener(filter, std::move(options)));
    }
}

// Sets the mark of a known id or appends a new one, so an id appears once in the list. The result
// tells whether the id was there before.
bool Tavrinel::timeoutEntry(std::uint32_t canId, bool value) {
    for (auto& [id, inTimeout] : _timeoutOnBCMSockets)
        if (id == canId) {
            inTimeout = value;
            return true;
        }
    _timeoutOnBCMSockets.emplace_back(canId, value);
    return false;
}

std::vector<std::uint32_t> Tavrinel::framesInTimeout() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, inTimeout] : _timeoutOnBCMSockets)
        if (inTimeout) ids.push_back(id);
    return ids;
}

void Tavrinel::_bcmCanTimeoutLog() {
    if (!debugEnabled()) return;
    std::vector<std::string> ids;
    for (const auto id : framesInTimeout()) ids.push_back(framework::quotedText(hexId(id)));
    _logger->debug("CAN frames in a timeout: %s", framework::bracketList(ids));
}

// Counterpart of _bcmReceiveResumed: raises the common timeout error for a single overdue answer,
// and decides from the marks of all supervised ids whether the received data are dropped as well.
void Tavrinel::_bcmCanTimeout(std::uint32_t canId) {
    if (debugEnabled()) {
        if (_isCommunicating)
            _logger->debug("Warning: Unexpected CAN communication timeout for message %s", hexId(canId));
        else
            _logger->debug("CAN timeout for message %s while communication disabled.", hexId(canId));
    }
    _data.bErCANTIMEOUT = true;
    // The mark has to be set before the check below, or the last answer to fall overdue would not
    // count and the data would stay.
    timeoutEntry(canId, true);
    const bool all = std::all_of(_timeoutOnBCMSockets.begin(), _timeoutOnBCMSockets.end(),
                                 [](const auto& e) { return e.second; });
    // An overdue answer makes the module unready at once: the status frame may be the one that
    // still arrives unchanged (and so is not handed over again). The received data go only when
    // every answer is overdue or communication is off.
    _moduleReady = false;
    if (all || !_isCommunicating) _resetRxData();
    _bcmCanTimeoutLog();
}

// The common error goes only when no supervised answer is overdue any more. With two ids overdue,
// the first to resume just clears its own mark and logs the rest; the second clears the error.
void Tavrinel::_bcmReceiveResumed(std::uint32_t canId) {
    if (debugEnabled()) _logger->debug("CAN communication resumed for message %s", hexId(canId));
    timeoutEntry(canId, false);
    const bool any = std::any_of(_timeoutOnBCMSockets.begin(), _timeoutOnBCMSockets.end(),
                                 [](const auto& e) { return e.second; });
    if (_data.bErCANTIMEOUT && !any) {
        // This flag is one of those _hasError looks at, so it must be cleared before readiness is
        // worked out below.
        _data.bErCANTIMEOUT = false;
        _logger->info("Clear CAN timeout");
        // The last status frame may have resumed before the others and is not handed over again
        // while it stays unchanged: readiness follows the flags it left.
        _moduleReady = _isCommunicating && !_hasError();
        return;
    }
    _bcmCanTimeoutLog();
}

// ---------------------------------------------------------------- status

bool Tavrinel::_hasError() const {
    // The bWa flags, such as a lost phase or load unsharing, are left out on purpose of readiness:
    // they are reported but do not make the module unready.
    return _data.bErCANTIMEOUT || _data.bErLOWMAINS || _data.bErHIGHMAINS || _data.bErCNTCOMMFAIL ||
           _data.bErDCUVS || _data.bErDCOVS || _data.bErHIGHTEMP || _data.bErSCICOMMFAIL ||
           _data.bErMODFAIL || _data.bErFANFAULT || _data.bErCURRLIM;
}

// Each status frame rewrites all the flags set here, so a fault disappears with the first frame
// that no longer reports it. There is no latching.
void Tavrinel::_rcvTemperatureErrorInfo(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    _data.inletTemp = v.at("AMBIENT_TEMPERATURE");
    _data.bErSCICOMMFAIL = v.at("MODULE_ID_REPETITION") != 0;
    _data.bWaLOADNUNSHARING = v.at("LOAD_UNSHARING") != 0;
    _data.bWaGRIDPHASELOST = v.at("INPUT_PHASE_LOST") != 0;
    _data.bWaGRIDBALANCE = v.at("INPUT_UNBALANCED") != 0;
    _data.bErLOWMAINS = v.at("INPUT_UNDER_VOLTAGE") != 0;
    _data.bErHIGHMAINS = v.at("INPUT_OVER_VOLTAGE") != 0;
    // The signal reports the off state, so zero means that the module is active.
    _data.bIsActive = v.at("MODULE_OFF_STATE") == 0;
    _data.bErMODFAIL = v.at("MODULE_FAULT") != 0;
    _data.bErFANFAULT = v.at("FAN_FAULT") != 0;
    _data.bErHIGHTEMP = v.at("OVER_TEMPERATURE") != 0;
    _data.bErDCOVS = v.at("OUTPUT_OVER_VOLTAGE") != 0;
    _data.bErCNTCOMMFAIL = v.at("COMMUNICATION_INTERRUPTED") != 0;
    _data.bErCURRLIM = v.at("OUTPUT_SHORT") != 0;
    // The check includes the CAN timeout flag, which this frame does not touch: a clean status
    // frame does not make the module ready while another supervised answer is overdue.
    _moduleReady = !_hasError();
    if (debugEnabled())
        _logger->debug(fmt::format("[{:#x}] rcvTemperatureErrorInfo\n\t{}", frameId, framework::recordText(_data)));
}

// ---------------------------------------------------------------- measurements

void Tavrinel::_rcvVoltageCurrent(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    // The values are rounded before they are stored, so the AC estimate and the log work with the
    // same figures.
    _data.dcVoltage = round1(v.at("OUTPUT_VOLTAGE"));
    _data.dcCurrent = round1(v.at("OUTPUT_CURRENT"));
    // The mains answer is handed over only when the mains move: keep the AC estimate with the
    // output it depends on.
    _updateAcEstimate();
    if (debugEnabled()) {
        _logger->debug(fmt::format("[{:#x}] rcvVoltageCurrent {:.1f}V {:.1f}A", frameId, _data.dcVoltage,
                                   _data.dcCurrent));
        _logData();
    }
}

void Tavrinel::_rcvInputVoltage(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    auto& phases = _data.lStMainPhasesVoltage;
    phases[0] = v.at("V_AB");
    phases[1] = v.at("V_BC");
    phases[2] = v.at("V_CA");
    if (debugEnabled())
        _logger->debug(fmt::format("[{:#x}] rcvInputVoltage\n\tV_AB: {:.1f}V\n\tV_BC: {:.1f}V\n\tV_CA: {:.1f}V",
                                   frameId, phases[0], phases[1], phases[2]));
    // The mean of the three phase-to-phase voltages; _updateAcEstimate divides it by the square
    // root of three where it needs the voltage of a single phase.
    _data.mainsVoltage = (phases[0] + phases[1] + phases[2]) / static_cast<double>(phases.size());
    _updateAcEstimate();
}

// Estimates the AC side from the DC output and the mains voltage. Both measurement handlers call
// it, since either input may change without the other.
void Tavrinel::_updateAcEstimate() {
    // The DC power divided by the efficiency, plus the idle draw: phase voltage times idle
    // current, for each phase.
    _data.fACRealPower = _data.dcVoltage * _data.dcCurrent / EFFICIENCY +
                         _data.mainsVoltage / SQROOT_THREE * IDLE_AC_CURRENT * NOF_PHASES;
    // The test keeps a mains voltage of zero, as before the first mains answer, out of the
    // division. For three phases the formula equals P / (sqrt(3) * U): 20000 W at 400 V give about
    // 28.9 A. The result does not fall below the idle current.
    if (_data.mainsVoltage > 0)
        _data.mainsCurrent = std::max((_data.fACRealPower * SQROOT_THREE) / (_data.mainsVoltage * NOF_PHASES),
                                      IDLE_AC_CURRENT);
    else
        _data.mainsCurrent = IDLE_AC_CURRENT;
}

void Tavrinel::_rcvAvailableCurrent(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    _data.fStExtDcVoltage = v.at("V_EXTERN");
    _data.iStExtCurrent = v.at("I_AVAILABLE");
    // From here on _swDerating may recompute the available power too; before the first such answer
    // there is no external voltage to compute it from.
    _availableCurrentSeen = true;
    _updateAvailable();
    if (debugEnabled())
        _logger->debug(fmt::format(
            "[{:#x}] rcvAvailableCurrent\n\tVExt: {:.1f}V\n\tIAvail: {:.1f}A\n\tdcCurrentAvail: {:.1f}A\n\t"
            "fStAvailablePower: {:.1f}W",
            frameId, _data.fStExtDcVoltage, _data.iStExtCurrent, _data.dcCurrentAvailable, _data.powerAvailable));
}

// Runs after each available-current answer and after each derating step, so it works from stored
// values and not from a frame.
void Tavrinel::_updateAvailable() {
    // The reported current is taken only after the stopwatch has run past the waiting time; until
    // then, or with the stopwatch off, the model's maximum stands in.
    if (_waitTimeTillReadyRunning && stopwatchElapsed() > WAIT_FOR_PLAUSIBLE_AVAILABLE_CURRENT)
        _data.dcCurrentAvailable = _data.iStExtCurrent;
    else
        _data.dcCurrentAvailable = modelHwMaxDcCurrent;
    // With 400 V, 100 A and a derating factor of 0.6 the power is 24000 W, or powerMax if that is
    // lower. The factor acts on the power alone; dcCurrentAvailable stays as it is. Without an
    // external voltage above the minimum there is no useful product, and powerMax is used.
    if (_data.fStExtDcVoltage > _data.dcVoltageMin)
        _data.powerAvailable =
            std::min(_data.powerMax, _data.fStExtDcVoltage * _data.dcCurrentAvailable * _deratingFactor);
    else
        _data.powerAvailable = _data.powerMax;
}

void Tavrinel::_rcvModelSpecification(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    const double vMax = v.at("V_OUT_MAX");
    const double vMin = v.at("V_OUT_MIN");
    // This is the figure that _swDerating scales, so it has to be stored before the event at the
    // end of this method is set.
    modelHwMaxDcCurrent = v.at("I_OUT_MAX");
    const double iMax = v.at("I_OUT_MAX");
    const double rated = v.at("RATED_OUTPUT_POWER");
    // The configured cap can only lower the rating, and an absent or zero cap means none: a rating
    // of 30000 with a cap of 20000 gives 20000, with a cap of 0 it stays 30000.
    _data.powerMax = (_maxPowerPerModule && *_maxPowerPerModule != 0)
                         ? std::min(rated, static_cast<double>(*_maxPowerPerModule))
                         : rated;
    if (debugEnabled())
        _logger->debug(fmt::format("[{:#x}] rcvModelSpecification\n\tVMax: {:.1f}V\n\tVMin: {:.1f}V\n\tIMax: "
                                   "{:.1f}A\n\tPower: {:.1f}W",
                                   frameId, vMax, vMin, iMax, rated));
    _modelSpecificationSeen = true;
    // Lets _deratingRoutine go on, now that there is a maximum to scale.
    _deratingTaskEvent.set();
}

// ---------------------------------------------------------------- temperatures, identification

void Tavrinel::_rcvTemperatureFan(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    // One message carries several quantities in turn: the tag says what MSG holds in this frame.
    // Other tags are ignored.
    const double tag = v.at("MSG_TAG");
    if (tag == TAG_DC_BOARD_TEMP) {
        _data.primaryTemp = round1(v.at("MSG"));
        if (debugEnabled())
            _logger->debug(fmt::format("[{:#x}] rcvTemperatureFan DC board temperature: {:.1f}C", frameId,
                                       *_data.primaryTemp));
    } else if (tag == TAG_PFC_BOARD_TEMP && v.at("MSG") != 0) {
        // A PFC reading of exactly 0 does not get here, so the last temperature stays in place.
        _data.secondaryTemp = round1(v.at("MSG"));
        if (debugEnabled())
            _logger->debug(fmt::format("[{:#x}] rcvTemperatureFan PFC board temperature: {:.1f}C", frameId,
                                       _data.secondaryTemp));
    } else if (tag == TAG_FAN_RPM) {
        _data.iFanSpeed1 = static_cast<int>(std::trunc(v.at("MSG")));
        if (debugEnabled())
            _logger->debug(fmt::format("[{:#x}] rcvTemperatureFan fan speed: {}rpm", frameId, _data.iFanSpeed1));
    }
}

void Tavrinel::_rcvVersionInfo(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    const auto split = [](double value, std::array<int, 2>& pair) {
        // The high byte goes first and the low byte second: 266 is 0x10a and splits into 1 and 10,
        // which the log shows in hexadecimal as 1.0a.
        const auto whole = static_cast<std::int64_t>(value);
        pair[0] = static_cast<int>(whole / 256);
        pair[1] = static_cast<int>(whole % 256);
    };
    split(v.at("SW_VERSION"), dcSwVersion);
    split(v.at("PFC_SW_VERSION"), pfcSwVersion);
    split(v.at("HW_VERSION"), hwVersion);
    if (debugEnabled())
        _logger->debug(fmt::format("[{:#x}] rcvVersionInfo\n\tDC: {:x}.{:02x}\n\tPFC: {:x}.{:02x}\n\tHW: {:x}.{:02x}",
                                   frameId, dcSwVersion[0], dcSwVersion[1], pfcSwVersion[0], pfcSwVersion[1],
                                   hwVersion[0], hwVersion[1]));
}

void Tavrinel::_rcvBarcode(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    // The number is padded to twelve digits, so leading zeros survive: 12345 becomes 000000012345.
    // A double holds whole numbers of this length exactly.
    _data.serialNumber = fmt::format("{:012d}", static_cast<std::int64_t>(v.at("BARCODE")));
    if (debugEnabled()) {
        std::string payload;
        for (const auto b : canFrame.data) payload += fmt::format("{:02x}", b);
        _logger->debug(fmt::format("[{:#x}] rcvBarcode {} V{:04d} [{}]", frameId, _data.serialNumber,
                                   static_cast<std::int64_t>(v.at("BARCODE_VERSION")), payload));
    }
}

// An acknowledgement is only logged; it changes no module data.
void Tavrinel::_rcvAck(const hal::CANFrameData& canFrame) {
    std::uint32_t frameId = 0;
    const auto v = decodeFrame(canFrame, frameId);
    if (debugEnabled()) {
        const double mode = v.at("MODE");
        _logger->debug(fmt::format("[{:#x}] rcvAck {}", frameId,
                                   mode == std::trunc(mode) ? framework::intText(static_cast<std::int64_t>(mode))
                                                            : framework::floatText(mode)));
    }
}

}  // namespace power
