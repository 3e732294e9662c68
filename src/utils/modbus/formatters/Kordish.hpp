#pragma once
// Formatting rules of the Tw30 utility I/O board (Tw1 cabinet bus, slave 60): a 16-bit register
// count becomes degrees Celsius, revolutions per minute, a PWM duty cycle or an LED colour
// component. Each rule scales (multiplying, never dividing) and rounds half-even on the exact
// binary value, so a temperature count x reads as the double nearest x / 100. Nothing is
// limited: an out-of-range count comes back scaled like any other. Never instantiated.

#include "utils/modbus/formatters/Definition.hpp"

namespace utils {

struct Kordish {
    Kordish() = delete;

    // Hundredths of a degree -> degrees Celsius, 2 decimals (2345 -> 23.45).
    static double temperatureInC(double x);
    // Unscaled, 1 decimal (1500 -> 1500.0).
    static double speedInRpm(double x);
    // Tenths of a percent -> percent, 1 decimal (455 -> 45.5).
    static double pwmInDutyCycle(double x);
    // Unscaled, 1 decimal (255 -> 255.0).
    static double colorInRgb(double x);

    static constexpr Definition::FormattingFunction TEMPERATURE_IN_C = &temperatureInC;
    static constexpr Definition::FormattingFunction SPEED_IN_RPM = &speedInRpm;
    static constexpr Definition::FormattingFunction PWM_IN_DUTY_CYCLE = &pwmInDutyCycle;
    static constexpr Definition::FormattingFunction COLOR_IN_RGB = &colorInRgb;
};

}  // namespace utils
