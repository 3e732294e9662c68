#pragma once
// What a power unit's state machine reads of one power module of the unit: its live data record
// and whether its last output command enabled it.

namespace tarn {

struct PowerModuleData {
    // Inlet (ambient) temperature from the status frames; 0 while no data have been received.
    double inletTemp = 0.0;
    // Primary-side temperature; 0 while no data have been received.
    double primaryTemp = 0.0;
};

class PowerModule {
public:
    virtual ~PowerModule() = default;
    // The module's live data record: the same object every time, not a copy.
    virtual const PowerModuleData& getDataStruct() const = 0;
    // The enable value of the latest output command; false before the first.
    virtual bool isEnabled() const = 0;
};

}  // namespace tarn
