#pragma once
// Telemetry record of a power stack toward the control hub: per consumer profile, once a second,
// the units present in it, their AC power together and their modules' temperatures.

#include "framework/messaging/Record.hpp"

#include <string>
#include <vector>

namespace tarn {

struct PowerStackTelemetryData {
    std::string profileId;
    std::vector<std::string> presentPowerUnits;
    int acPowerConsumption = 0;  // W
    // One entry per present unit, in the order of presentPowerUnits.
    std::vector<std::vector<int>> moduleTemperatures;
};
FW_RECORD(PowerStackTelemetryData, (),
          (profileId, presentPowerUnits, acPowerConsumption, moduleTemperatures));

}  // namespace tarn
