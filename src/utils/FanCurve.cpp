/*
 * Turns temperatures into fan duty cycles by finding the table segment around each one and
 * interpolating in it, with the table's ends as limits.
 */
#include "utils/FanCurve.hpp"

#include "framework/util/Rounding.hpp"

#include <cmath>
#include <stdexcept>

namespace utils {

double FanCurve::dutyCycleAt(const Table& table, std::optional<double> temperature) {
    if (table.empty()) throw std::invalid_argument("fan curve without breakpoints");
    if (!temperature || std::isnan(*temperature)) return table.back().second;
    const double t = *temperature;
    if (t <= table.front().first) return table.front().second;
    if (t >= table.back().first) return table.back().second;
    // First breakpoint above t; the one before it lies at or below t, so the segment has width.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& [t1, d1] = table[i];
        // The strict comparison passes over a step: with (20, 20), (40, 30), (40, 60), (60, 100),
        // 40 degrees lands in the last segment and gives 60, while 30 degrees gives 20 + 10 * 10 /
        // 20 = 25.
        if (t < t1) {
            const auto& [t0, d0] = table[i - 1];
            return d0 + (d1 - d0) * (t - t0) / (t1 - t0);
        }
    }
    return table.back().second;
}

std::array<int, 4> FanCurve::calculateDutyCycle(const Table& table,
                                                const Temperatures& temperatures) {
    std::array<int, 4> dutyCycles{};
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        // Half-even rounding turns 32.5 into 32 and 33.5 into 34.
        dutyCycles[i] =
            static_cast<int>(framework::roundHalfEvenToInt(dutyCycleAt(table, temperatures[i])));
    }
    return dutyCycles;
}

}  // namespace utils
