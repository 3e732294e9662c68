// What every DC handler shares with the stack: the EV status and error code into stPEV, the
// vehicle's limits sorted into charge and discharge, the EVSE status and processing out; and
// the host's public session operations.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

// Spreads the status bytes over stPEV by position: readiness, state of charge, cabin conditioning,
// battery conditioning. Bytes {1, 55} give ready 1, charge 55 and 0 for both conditioning fields.
void Tesmaro::_storeEVStatus(ByteView evStatus) {
    // A status shorter than four bytes reads as 0 in the missing places instead of running past
    // the view.
    auto at = [&](std::size_t i) { return i < evStatus.size() ? static_cast<int>(evStatus[i]) : 0; };
    stPEV.pevReady = at(0);
    stPEV.pevSOC = at(1);
    stPEV.pevCabinConditioning = at(2);
    stPEV.pevRESSConditioning = at(3);
    if (_ccLogger->isDebugLevel())
        _ccLogger->info("storeEVStat", "Ready:" + std::to_string(stPEV.pevReady) + " RessSoC:" + std::to_string(stPEV.pevSOC) +
                                           " CabCon:" + std::to_string(stPEV.pevCabinConditioning) +
                                           " RessCon:" + std::to_string(stPEV.pevRESSConditioning));
}

// Refreshes the vehicle's error code and its text together. On -1 both keep their former values,
// so the last known error stays in stPEV.
void Tesmaro::_checkForErrors() {
    std::array<char, 255> buffer{};
    const std::int32_t code = dll->QRXGetEVErrorCode(instance, buffer.data());
    if (code == -1) return;
    // Forces a terminator into the last byte, so the text ends inside the buffer even if the stack
    // filled all 255.
    buffer.back() = 0;
    stPEV.pevErrorCodeInt = code;
    stPEV.pevErrorCode = _charArrayPointerToString(buffer.data(), buffer.size());
}

// Sorts the stack's limits by sign: positive is charging, negative discharging. The return value
// follows the sign of the current alone, so a negative power with a current of 0 still returns
// false. With VW bidirectional charging the limits come from the store instead and the result is
// false.
bool Tesmaro::_updatePevLimits() {
    if (isVWBiDiCharging()) {
        _updateVWBiDiEVValues();
        _updateVWBiDiEVSEValues();
        return false;
    }
    bool discharge = false;
    double out = 0.0;
    dll->QRXGetEVMaxCurrent(instance, &out);
    const double current = out;
    // A current of exactly 0 changes neither limit. Values between 0 and the ZERO_ thresholds
    // count as noise and are stored as 0.0, yet a tiny negative one still marks the vehicle as
    // bidirectional.
    if (current > 0) {
        stPEV.pevMaxCurrentLimit = current > ZERO_CHARGE_VALUES ? current : 0.0;
    } else if (current < 0) {
        stPEV.pevBidirectional = true;
        discharge = true;
        stPEV.pevMaxDischargeCurrentLimit = current < ZERO_DISCHARGE_VALUES ? current : 0.0;
    }
    // Reset before each getter, so a call that writes nothing yields 0 and not the previous
    // quantity.
    out = 0.0;
    dll->QRXGetEVMaxPower(instance, &out);
    const double power = out;
    out = 0.0;
    dll->QRXGetEVMaxVoltage(instance, &out);
    const double voltage = out;
    // The sign of the power decides what the voltage means. Power 50000 with voltage 400 sets the
    // maximum voltage to 400; power -10000 with voltage 300 sets the minimum voltage to 300.
    if (power >= 0) {
        stPEV.pevMaxPowerLimit = power;
        if (voltage > 0) stPEV.pevMaxVoltageLimit = voltage;
    } else {
        stPEV.pevMaxDischargePowerLimit = power;
        stPEV.pevMinVoltageLimit = voltage;
    }
    return discharge;
}

// The values go to the stack on every call; the comparison with the Old copies merely limits the
// log to changes. A change of the notification delay alone is sent but not logged.
void Tesmaro::_setEVSEStatus(std::uint64_t sessionId) {
    if (stEVSE.evseDCStatusCode != stEVSE.evseDCStatusCodeOld || stEVSE.evseIsolationStatus != stEVSE.evseIsolationStatusOld ||
        stEVSE.evseNotification != stEVSE.evseNotificationOld) {
        _ccLogger->info("setEVSEStat", "DCStat:" + stEVSE.evseDCStatusCode + " IsoStat:" + stEVSE.evseIsolationStatus +
                                           " Not:" + stEVSE.evseNotification +
                                           " NotDelay:" + std::to_string(stEVSE.evseNotificationMaxDelay));
    }
    dll->QRXSetNotificationMaxDelay(instance, sessionId, stEVSE.evseNotificationMaxDelay);
    dll->QRXSetIsolationStatus(instance, sessionId, stEVSE.evseIsolationStatus.c_str());
    dll->QRXSetDCStatusCode(instance, sessionId, stEVSE.evseDCStatusCode.c_str());
    dll->QRXSetEVSENotification(instance, sessionId, stEVSE.evseNotification.c_str());
    stEVSE.evseDCStatusCodeOld = stEVSE.evseDCStatusCode;
    stEVSE.evseIsolationStatusOld = stEVSE.evseIsolationStatus;
    stEVSE.evseNotificationOld = stEVSE.evseNotification;
}

// Turns the enum into the stack's two flags: FINISHED gives false and false,
// ONGOING_CUSTOMER_INTERACTION gives true and true, any other value gives true and false.
void Tesmaro::_setEVSEProcessing(EVSEProcessingType evseProcessing) {
    dll->QRXSetEVSEProcessing(instance, stPEV.pevSessionId, evseProcessing != EVSEProcessingType::FINISHED,
                              evseProcessing == EVSEProcessingType::ONGOING_CUSTOMER_INTERACTION);
}

void Tesmaro::_triggerDelayedResponse() { dll->triggerDelayedMessage(instance); }

// Ends the session once; the wait for the vehicle is cancelled even on a repeated call.
// py_venv_IndSlacStarted clears the flag again for the next session.
void Tesmaro::stopSession() {
    _stopAwaitingVehicle();
    if (sessionStopped) {
        _ccLogger->info("stopSession", "Session is already stopped");
        return;
    }
    _ccLogger->info("stopSession",
                    "Session with ID:" + std::to_string(stPEV.pevSessionId) + " was stopped by chargeController");
    // Set before the stack is called, so a callback that came back into this method during the
    // call would return early.
    sessionStopped = true;
    dll->QRXStopSession(instance, stPEV.pevSessionId, true);
}

// The stack's return code isn't used; the answer is whatever text it left in the zero-filled
// buffer.
std::string Tesmaro::getChargingSession() {
    std::array<char, 255> buffer{};
    dll->QRXGetChargingSession(instance, buffer.data());
    buffer.back() = 0;
    return _charArrayPointerToString(buffer.data(), buffer.size());
}

}  // namespace vehiclelink
