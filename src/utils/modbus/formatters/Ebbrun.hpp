#pragma once
// Formatting rules of the Eastron Dcm6 DC energy meters on the Tw1 cabinet bus (slaves 40 and
// 50). The meter sends 32-bit floats in the unit a rule is named after, except energies, which
// come in kilowatt-hours. Each rule rounds half-even on the exact binary value, not on the
// decimal text the float suggests (2.674999952316284 -> 2.67); the sign survives a rounding to
// zero (-0.004 -> -0.0) and NaN and infinities pass unchanged. Never instantiated.

#include "utils/modbus/formatters/Definition.hpp"

namespace utils {

struct Ebbrun {
    Ebbrun() = delete;

    // 2 decimals, unscaled.
    static double inC(double x);
    static double inAmpere(double x);
    static double inVolt(double x);
    static double inWatt(double x);
    // Kilowatt-hours -> watt-hours (x * 1000), 2 decimals.
    static double transformToWattHour(double x);
    static double inWattHour(double x);
    // 1 decimal, unscaled.
    static double inMinutes(double x);
    static double inSeconds(double x);

    static constexpr Definition::FormattingFunction IN_C = &inC;
    static constexpr Definition::FormattingFunction IN_AMPERE = &inAmpere;
    static constexpr Definition::FormattingFunction IN_VOLT = &inVolt;
    static constexpr Definition::FormattingFunction IN_WATT = &inWatt;
    static constexpr Definition::FormattingFunction TRANSFORM_TO_WATT_HOUR = &transformToWattHour;
    static constexpr Definition::FormattingFunction IN_WATT_HOUR = &inWattHour;
    static constexpr Definition::FormattingFunction IN_MINUTES = &inMinutes;
    static constexpr Definition::FormattingFunction IN_SECONDS = &inSeconds;
};

}  // namespace utils
