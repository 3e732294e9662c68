// DC power delivery: start, stop (its response held 0.05 s) and renegotiation.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/async/Loop.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

// Tells the stack to hold its next message, then schedules the call that releases it. The two
// belong together, since the timer is what lets the held response go. The alive marker keeps the
// timer from using an object that no longer exists.
void Tesmaro::holdResponse() {
    dll->delayNextMessage(instance);
    auto alive = alive_;
    loop_->callLater(CURRENT_DEMAND_RESONSE_DELAY, [this, alive] {
        if (*alive) _triggerDelayedResponse();
    });
}

void Tesmaro::py_venv_IndPowerDeliveryDC(std::uint64_t sessionId, ByteView evStatus, std::int32_t chargeProfileCount,
                                         std::int32_t chargeState, std::int32_t scheduleId, bool bulkChargingComplete,
                                         bool chargingComplete) {
    lastStackCallback = "IndPowerDeliveryDC";
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    // The error code is read only after the status has been stored and checked, so that the log
    // line belongs to this request.
    std::string msg = "EV error:" + stPEV.pevErrorCode;
    stPEV.pevChargeProfileCount = chargeProfileCount;
    stPEV.pevReadyToChargeState = chargeState;
    stPEV.pevScheduleID = scheduleId;
    stPEV.pevBulkChargingComplete = bulkChargingComplete;
    stPEV.pevChargingComplete = chargingComplete;
    msg += "\tRdyToChrg:" + std::to_string(chargeState) + "\tBulkChrgCom:" + std::to_string(bulkChargingComplete ? 1 : 0) +
           "\tChrgComp:" + std::to_string(chargingComplete ? 1 : 0);
    // Just two values are recognised; whatever else the vehicle sends is handled as a stop.
    if (stPEV.pevReadyToChargeState == CHARGE_STATE_READY) {
        stEVSE.evseDCStatusCode = EVSEDCStatus::EVSE_READY;
        chrgController.send(ChargeControllerEvent::E_POWER_DELIVERY_START);
        _inRenegotiation = false;
        // Back to 0, as at session setup, so that a later parameter discovery in the same session
        // starts from the beginning.
        stCC.chargeParameterDiscoveryDCProcess = 0;
        if (isVWBiDiCharging()) chrgController.chargeLog(_plugName + ":   Start VWGroupBidi charge");
    } else if (stPEV.pevReadyToChargeState == CHARGE_STATE_RENEGOTIATE) {
        chrgController.send(ChargeControllerEvent::E_RENEGOTIATE_START);
        // Stays set until the next start of power delivery or the end of the protocol.
        _inRenegotiation = true;
    } else {
        // The hold is requested before the controller hears of the stop.
        holdResponse();
        chrgController.send(ChargeControllerEvent::E_POWER_DELIVERY_STOP);
    }
    // Placed after the branches, so a failure noted earlier is reported for start, stop and
    // renegotiation alike.
    if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
    _ccLogger->info("PowerDelDC", msg);
    _setEVSEStatus(sessionId);
}

}  // namespace vehiclelink
