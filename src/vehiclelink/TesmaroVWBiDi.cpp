// VW bidirectional charging: whether it runs, the vehicle's limits from the process's VW store
// into stPEV, the charger's discharge limits back into the store.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

#include <cmath>
#include <stdexcept>

namespace vehiclelink {

// Every access to the store goes through here, so a missing store ends in a clear error and not in
// a null dereference.
VWGroupBiDiSingleton& Tesmaro::vwStore() {
    if (!_vasVWBiDi)
        throw std::logic_error(_plugName + ": no VW bidirectional data store (\"Dispenser/Plugs/VW-BiDi/Enable\" is off)");
    return *_vasVWBiDi;
}

// The configuration is tested first, so plugs without the feature get false and never reach the
// throw in vwStore().
bool Tesmaro::isVWBiDiCharging() {
    if (!_vwBiDiConfigured) return false;
    return vwStore().bidiChargingRequested(_plugName);
}

bool Tesmaro::hasVWBiDiDefaultValues() { return vwStore().hasDefaultValues(_plugName); }

VWGroupBiDiData Tesmaro::getVWBiDiData() { return vwStore().getData(_plugName); }

// The store's values win, and a 0 there falls back to the stack's reading for the charge limits
// and minimum voltage. The discharge limits have no such fallback.
void Tesmaro::_updateVWBiDiEVValues() {
    double out = 0.0;
    // One copy for the whole update, so later changes to the store don't mix into it.
    const VWGroupBiDiData data = vwStore().getData(_plugName);
    dll->QRXGetEVMaxCurrent(instance, &out);
    const double current = out;
    // The store counts in 0.1 A, so 1250 there means 125 A; the stack's value is used unconverted.
    stPEV.pevMaxCurrentLimit = data.EVMaxChargeCurrent != 0 ? data.EVMaxChargeCurrent / CONVERT_100MILI_TO_SI : current;
    // Stored positive but negated here, as stPEV keeps discharge limits negative, the same as in
    // _updatePevLimits.
    stPEV.pevMaxDischargeCurrentLimit = -(data.EVMaxDischargeCurrent / CONVERT_100MILI_TO_SI);
    stPEV.pevBidirectional = true;
    out = 0.0;
    dll->QRXGetEVMaxPower(instance, &out);
    const double power = out;
    // Powers are already in W and need no conversion.
    stPEV.pevMaxPowerLimit = data.EVMaxChargePower != 0 ? data.EVMaxChargePower : power;
    stPEV.pevMaxDischargePowerLimit = -data.EVMaxDischargePower;
    out = 0.0;
    dll->QRXGetEVMaxVoltage(instance, &out);
    const double voltage = out;
    if (voltage > 0) stPEV.pevMaxVoltageLimit = voltage;
    stPEV.pevMinVoltageLimit = data.EVMinVoltage != 0 ? data.EVMinVoltage / CONVERT_100MILI_TO_SI : voltage;
    stPEV.pevFullSoC = data.EVTargetSoc;
}

void Tesmaro::_updateVWBiDiEVSEValues() {
    VWGroupBiDiSingleton& store = vwStore();
    // The store expects positive discharge values, hence the absolute value whatever sign the
    // controller uses.
    store.setData(_plugName, "EVSEMaxDischargeCurrent", std::fabs(chrgController.plugValues().AvailableDischargeCurrent));
    store.setData(_plugName, "EVSEMaxDischargePower", std::fabs(chrgController.presentPowerRange()[0]));
}

}  // namespace vehiclelink
