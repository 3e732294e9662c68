#pragma once
// What the fan curve knows of the device: its type ("Device/Type"), the first configured power
// unit's type and revision (empty without units) and the highest duty cycle allowed
// ("System/CabinetClimate/MaxDutyCycle").

#include "framework/messaging/Record.hpp"

#include <string>

namespace tarn {

struct PwmParameters {
    std::string deviceType = {};
    std::string powerUnitType = {};
    std::string powerUnitRevision = {};
    int maxDutyCycle = 100;
};
FW_RECORD(PwmParameters, (), (deviceType, powerUnitType, powerUnitRevision, maxDutyCycle));

// Duty cycles in whole percent for the three PWM outputs of the base or controller board, in
// that order; the third drives the CPU fan.
using DutyCycles = std::array<int, 3>;

}  // namespace tarn
