// DC charge parameter discovery: the vehicle's limits, SoC and energy request into stPEV, the
// charger's limits to the stack (within the plug's power limit), Ongoing until the charge
// controller has handed the schedules over; a renegotiation hands the schedules over itself and
// is answered Finished. The plug's power limit lives here too.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vehiclelink {

// An empty value lifts the limit. Negative, infinite and NaN values are treated as empty too,
// while 0 is kept as a real limit of no power.
void Tesmaro::setPowerLimit(std::optional<double> watts) {
    if (watts && !(*watts >= 0.0 && std::isfinite(*watts))) watts = std::nullopt;
    // An unchanged limit returns early, so repeated calls with the same value do not fill the log.
    if (watts == _powerLimit) return;
    _powerLimit = watts;
    if (_ccLogger)
        _ccLogger->info("PowerLimit",
                        watts ? std::to_string(static_cast<long long>(std::llround(*watts))) + " W" : "lifted");
}

// Works on its own copy of the limits and only ever lowers them. With a limit of 50000 W, an offer
// of 100000 W and 200 A at 500 V becomes 50000 W and 100 A; at 200 V the quotient is 250 A, so the
// 200 A stay.
ChargeParameterLimits Tesmaro::_withinPowerLimit(ChargeParameterLimits limits, double voltage) const {
    // A limit above the power the controller offers binds nothing.
    if (!_powerLimit || *_powerLimit >= limits.maxPower) return limits;
    limits.maxPower = *_powerLimit;
    // Without a positive voltage there is nothing to divide by: the current stays as offered and
    // only the power is capped.
    if (voltage > 0.0) limits.maxCurrent = std::min(limits.maxCurrent, *_powerLimit / voltage);
    return limits;
}

// Hands over at most three schedule tuples, one stack call per PMax entry. From a list of five,
// the last two are left out; an empty list makes no call.
void Tesmaro::exportSAScheduleList() {
    const std::size_t tuples = std::min<std::size_t>(stEVSE.evseSAScheduleList.size(), 3);
    for (std::size_t t = 0; t < tuples; ++t) {
        const SAScheduleTuple& tuple = stEVSE.evseSAScheduleList[t];
        for (const PMaxEntry& entry : tuple.pMaxScheduleList)
            dll->QRXAddPMaxSchedule(instance, stPEV.pevSessionId, tuple.SAScheduleTupleID, entry.start, entry.duration,
                                    entry.pMax);
    }
}

void Tesmaro::py_venv_IndChargeParameterDiscoveryDC(std::uint64_t sessionId, std::int32_t, ByteView evStatus,
                                                    double evEnergyCapacity, std::int32_t, double evEnergyRequest,
                                                    std::int32_t) {
    // Setting the process flag here makes the check further down answer Finished within this same
    // call.
    if (_inRenegotiation) {
        exportSAScheduleList();
        stCC.chargeParameterDiscoveryDCProcess = 1;
    }
    std::array<char, 255> energyTransferMode{};
    lastStackCallback = "IndChargeParameterDiscoveryDC";
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    std::string msg = "EV Error:" + stPEV.pevErrorCode;
    stPEV.pevEnergyCapacity = evEnergyCapacity;
    stPEV.pevEnergyRequest = evEnergyRequest;
    const int pevFullSoC = dll->QRXGetFullSOC(instance);
    const int pevBulkSoC = dll->QRXGetBulkSOC(instance);
    stPEV.pevFullSoC = pevFullSoC;
    stPEV.pevReqEnergyTypInt = dll->QRXGetChargingMode(instance, energyTransferMode.data());
    // Ends the text inside the buffer even if the stack filled all 255 bytes.
    energyTransferMode.back() = 0;
    stPEV.pevReqEnergyTyp = _charArrayPointerToString(energyTransferMode.data(), energyTransferMode.size());
    const bool bidirectionalValuesReceived = _updatePevLimits();
    // The reported bulk SoC changes its meaning with the vehicle. With full 90 and bulk 20, a
    // bidirectional vehicle gets bulk 90 and a discharge floor of 20, a charge-only one bulk 20
    // and floor 0, and the isVWBiDiCharging case bulk 90 and floor 0.
    if (isVWBiDiCharging()) {
        stPEV.pevBulkSoC = stPEV.pevFullSoC;
        stPEV.pevMinSoCDischarge = 0;
    } else if (stPEV.pevBidirectional) {
        stPEV.pevBulkSoC = stPEV.pevFullSoC;
        stPEV.pevMinSoCDischarge = pevBulkSoC;
    } else {
        stPEV.pevBulkSoC = pevBulkSoC;
        stPEV.pevMinSoCDischarge = 0;
    }
    // Charging limits only: before the output runs, the current within the power limit holds at
    // the session's highest voltage.
    const ChargeParameterLimits offered = chrgController.checkChargeParamValidity(stPEV.pevMaxVoltageLimit);
    // With a 50000 W limit and a maxVoltage of 1000 V the vehicle is offered at most 50 A, which
    // at 400 V draws only 20000 W. When _updatePevLimits reports bidirectional values, the offer
    // passes uncapped.
    const ChargeParameterLimits limits =
        bidirectionalValuesReceived ? offered : _withinPowerLimit(offered, offered.maxVoltage);
    if (limits.valid) {
        stEVSE.evseDCStatusCode = EVSEDCStatus::EVSE_READY;
        if (stPEV.pevBidirectional) msg += "\tIs BiDir";
        // Discharge is expressed by negative current and power: an offer of 100 A goes out as -100
        // A. The voltages keep their sign.
        const double sign = bidirectionalValuesReceived ? -1.0 : 1.0;
        const domain::PlugValues& values = chrgController.plugValues();
        dll->QRXSetEVSEMaxCurrent(instance, sessionId, sign * limits.maxCurrent);
        dll->QRXSetEVSEMaxPower(instance, sessionId, sign * limits.maxPower);
        dll->QRXSetEVSEMaxVoltage(instance, sessionId, limits.maxVoltage);
        dll->QRXSetEVSEMinVoltage(instance, sessionId, limits.minVoltage);
        dll->QRXSetEVSEMinCurrent(instance, sessionId, values.MinCurrent);
        dll->QRXSetEVSEPeakCurrentRipple(instance, sessionId, values.PeakCurrentRipple);
        stEVSE.evseEnergyToBeDelivered = evEnergyRequest;
        // The last argument is false for a request of zero or less, so the stack can tell a real
        // energy request from none.
        dll->QRXSetEVSEEnergyToBeDelivered(instance, sessionId, stEVSE.evseEnergyToBeDelivered, evEnergyRequest > 0);
        // While the flag is 0 the answer is Ongoing, and the vehicle asks again; each such request
        // runs through this method anew with fresh limits.
        if (stCC.chargeParameterDiscoveryDCProcess == 0) {
            msg += "\tProcessing start";
            _setEVSEProcessing(EVSEProcessingType::ONGOING);
        } else {
            if (_inRenegotiation) chrgController.updateMaxEvVoltage();
            msg += "\tProcessing finished";
            _setEVSEProcessing(EVSEProcessingType::FINISHED);
        }
        // A failure noted earlier in the session, such as a rejected contract chain, turns this
        // otherwise valid answer into FAILED.
        if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
        _ccLogger->info("ParamDiscDC", msg);
        // Left out in a renegotiation, where the schedules were already exported above and the
        // controller has no discovery to begin.
        if (!_inRenegotiation) chrgController.send(ChargeControllerEvent::E_CHARGE_PARAMETER_DISCOVERY);
    } else {
        // Finished rather than Ongoing, so that the vehicle does not keep polling a discovery that
        // has failed. The controller gets no event on this path.
        _setEVSEProcessing(EVSEProcessingType::FINISHED);
        stEVSE.evseDCStatusCode = EVSEDCStatus::EVSE_SHUTDOWN;
        dll->QRXSetResponseCode(instance, sessionId, ResponseCodeType::FAILED.c_str());
        msg += "Invalid charge Parameter stop initialization";
        _ccLogger->info("ParamDiscDC", msg);
    }
    // Comes last because both branches above first have to choose evseDCStatusCode.
    _setEVSEStatus(sessionId);
}

}  // namespace vehiclelink
