#pragma once
// Where the climate controller's duty cycles go: the board's three PWM outputs, through the
// cabinet serial bus (ModbusSerialAdapter) or a CAN frame (PelkFanAdapter).

#include "tarn/climate/PwmParameters.hpp"

namespace tarn {

class ClimateAdapter {
public:
    virtual ~ClimateAdapter() = default;
    // Applies one triple; may throw, the caller logs it.
    virtual void setPwmOutput(const DutyCycles& dutyCycles) = 0;

protected:
    ClimateAdapter() = default;
};

}  // namespace tarn
