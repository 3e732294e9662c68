#pragma once
// Precision constants and the function type shared by the formatters of the register maps.

namespace utils {

struct Definition {
    // Decimal places.
    static constexpr int LOW_PRECISION = 1;
    static constexpr int STANDARD_PRECISION = 2;
    static constexpr int HIGH_PRECISION = 3;

    // Turns a decoded register value (integer or float) into the published value. Stateless;
    // scales where the device's unit requires it and rounds to one of the precisions.
    using FormattingFunction = double (*)(double);
};

}  // namespace utils
