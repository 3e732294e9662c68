// The session records' reset at the end of a vehicle's visit.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/VWGroupBiDiSingleton.hpp"

namespace vehiclelink {

void Tesmaro::resetData() {
    _stopAwaitingVehicle();
    stCC.resetVariables();
    stPEV.resetVariables();
    stEVSE.resetVariables();
    _ccLogger->resetCache();
    if (_vwBiDiConfigured && _vasVWBiDi) _vasVWBiDi->resetData(_plugName);
}

}  // namespace vehiclelink
