// The current demand loop: the vehicle's targets into stPEV, the charger's present values and
// limits to the stack (within the plug's power limit; discharge limits for a vehicle that sent
// negative ones), and the response held CURRENT_DEMAND_RESONSE_DELAY while the link answers fast
// and the vehicle polls within MAX_STABLE_ROUND_TRIP_TIME.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include <algorithm>
#include <cmath>

namespace vehiclelink {

void Tesmaro::py_venv_IndCurrentDemand(std::uint64_t sessionId, ByteView evStatus, double targetVoltage,
                                       std::int32_t, double targetCurrent, std::int32_t,
                                       std::int32_t bulkChargingComplete, std::int32_t chargingComplete) {
    double tempDouble = 0.0;
    lastStackCallback = "IndCurrentDemand";
    // No round trip measured yet counts as a slow link.
    const std::optional<double> largestRoundTrip = _activeServer ? _activeServer->largestRoundTrip() : std::nullopt;
    const bool bDelayNextMsg = largestRoundTrip && *largestRoundTrip < MAX_IMMEDIATE_RESPONSE_TIME &&
                               halvekTime - lastHalvekTime < MAX_STABLE_ROUND_TRIP_TIME;
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    if (_ccLogger->isDebugLevel())
        _ccLogger->debug("CurrentDemand", "EVerror:" + stPEV.pevErrorCode + "\tBulkChrgComp:" +
                                              std::to_string(bulkChargingComplete) + "\tChrgComp:" +
                                              std::to_string(chargingComplete) +
                                              "\tDelayAnswr:" + (bDelayNextMsg ? "True" : "False"));
    stPEV.pevBulkChargingComplete = bulkChargingComplete != 0;
    stPEV.pevChargingComplete = chargingComplete != 0;
    if (_vwBiDiConfigured && vwStore().vwGroupBiDiServiceSelected(_plugName))
        chrgController.checkSessionTypeSwitch(vwStore().bidiChargingRequested(_plugName));
    const bool bidirectionalValuesReceived = _updatePevLimits();
    const ChargeParameterLimits offered = chrgController.checkChargeParamValidity(stPEV.pevMaxVoltageLimit, true);
    stPEV.pevTargetVoltage = targetVoltage;
    stPEV.pevTargetCurrent = targetCurrent;
    dll->QRXGetRemainingTimeToFullSOC(instance, &tempDouble);
    stPEV.pevRemainingTimeToFullSOC = tempDouble;
    dll->QRXGetRemainingTimeToBulkSOC(instance, &tempDouble);
    stPEV.pevRemainingTimeToBulkSOC = tempDouble;

    const domain::PlugValues& values = chrgController.plugValues();
    // The output follows the vehicle's target voltage: the current within the power limit holds
    // at the higher of the target and the present voltage.
    const ChargeParameterLimits limits =
        _withinPowerLimit(offered, std::max(targetVoltage, values.MeasuredDCVoltageExtern));
    dll->QRXSetEVSEPresentVoltage(instance, sessionId, values.MeasuredDCVoltageExtern);
    const bool zeroCurrent = isVWBiDiCharging() && std::fabs(values.MeasuredCurrent) < VWBiDiChargeDefs::VW_BIDI_ZERO_MARGIN;
    dll->QRXSetEVSEPresentCurrent(instance, sessionId, zeroCurrent ? 0.0 : values.MeasuredCurrent);
    if (bidirectionalValuesReceived) {
        dll->QRXSetEVSEMaxCurrent(instance, sessionId, values.AvailableDischargeCurrent);
        dll->QRXSetEVSEMaxVoltage(instance, sessionId, values.MinDCVoltage);
        dll->QRXSetEVSEMaxPower(instance, sessionId, -values.MaxPower);
    } else {
        dll->QRXSetEVSEMaxCurrent(instance, sessionId, limits.maxCurrent);
        dll->QRXSetEVSEMaxVoltage(instance, sessionId, limits.maxVoltage);
        dll->QRXSetEVSEMaxPower(instance, sessionId, limits.maxPower);
    }
    if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
    chrgController.send(ChargeControllerEvent::E_CURRENT_DEMAND);
    if (bDelayNextMsg) holdResponse();
    _setEVSEStatus(sessionId);
}

}  // namespace vehiclelink
