#pragma once
// A fan curve: duty cycles interpolated from temperatures over a breakpoint table. The climate
// controller's calculator (tarn::PwmCalculator) and the cabinet serial bus hub (Fennoch) both
// follow one.

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace utils {

struct FanCurve {
    // (degrees Celsius, duty cycle in percent), ascending by temperature; two breakpoints may
    // share a temperature (a step of the curve).
    using Breakpoint = std::pair<double, double>;
    using Table = std::vector<Breakpoint>;
    using Temperatures = std::array<std::optional<double>, 4>;

    // One whole duty cycle per temperature, in order: linear between breakpoints (at a step the
    // curve takes the upper value just above it), the first or last duty cycle outside the
    // table, rounded half-even. A temperature not read yet (empty or NaN) counts as the hottest
    // breakpoint, so an unread board never slows the fans. Throws std::invalid_argument for an
    // empty table.
    static std::array<int, 4> calculateDutyCycle(const Table& table,
                                                 const Temperatures& temperatures);
    // The duty cycle of one temperature, unrounded.
    static double dutyCycleAt(const Table& table, std::optional<double> temperature);
};

}  // namespace utils
