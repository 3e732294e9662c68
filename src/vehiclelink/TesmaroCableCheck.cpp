// Cable check and pre-charge: the insulation test's progress as EVSEProcessing, the measured
// voltage as present voltage; during a renegotiation both answer without the charge controller.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

void Tesmaro::py_venv_IndCableCheck(std::uint64_t sessionId, ByteView evStatus) {
    lastStackCallback = "IndCableCheck";
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    std::string msg = "EV error Code:" + stPEV.pevErrorCode;
    if (stCC.cableCheckProcess == 0 && !_inRenegotiation) {
        msg += "\tProcess running";
        _setEVSEProcessing(EVSEProcessingType::ONGOING);
    } else {
        msg += "\tProcess finished";
        _setEVSEProcessing(EVSEProcessingType::FINISHED);
    }
    stEVSE.evseDCStatusCode = EVSEDCStatus::EVSE_ISOLATION_MONITORING_ACTIVE;
    if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
    _ccLogger->info("CableCheck", msg);
    if (!_inRenegotiation) chrgController.send(ChargeControllerEvent::E_CABLE_CHECK);
    _setEVSEStatus(sessionId);
}

void Tesmaro::py_venv_IndPreCharge(std::uint64_t sessionId, ByteView evStatus, double targetVoltage, std::int32_t,
                                   double targetCurrent, std::int32_t) {
    lastStackCallback = "IndPreCharge";
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    stPEV.pevTargetVoltage = targetVoltage;
    stPEV.pevTargetCurrent = targetCurrent;
    const double presentVoltage = _inRenegotiation ? targetVoltage : chrgController.plugValues().MeasuredDCVoltageExtern;
    dll->QRXSetEVSEPresentVoltage(instance, sessionId, presentVoltage);
    if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
    _ccLogger->debug("PreCharge", "EV error Code:" + stPEV.pevErrorCode);
    if (!_inRenegotiation) chrgController.send(ChargeControllerEvent::E_PRE_CHARGE);
    _setEVSEStatus(sessionId);
}

}  // namespace vehiclelink
