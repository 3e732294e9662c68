#pragma once
// What a power unit's state machine reads of one power module of the unit: its live data record
// and whether its last output command enabled it.

#include <optional>

namespace power {

struct PowerModuleData {
    // Inlet (ambient) temperature in °C from the status frames; empty while no data have been
    // received (0.0 is a reading: a winter morning).
    std::optional<double> inletTemp;
    // Primary-side temperature in °C; empty while no data have been received.
    std::optional<double> primaryTemp;
};

class PowerModule {
public:
    virtual ~PowerModule() = default;
    // The module's live data record: the same object every time, not a copy.
    virtual const PowerModuleData& getDataStruct() const = 0;
    // The enable value of the latest output command; false before the first.
    virtual bool isEnabled() const = 0;
};

}  // namespace power
