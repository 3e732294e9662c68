/*
 * Scans the whole unit map on each call for the maximum, skipping null entries; if no entry yields
 * a reading, the result stays empty, not zero.
 */
#include "tarn/climate/PowerUnitDataExtractor.hpp"

#include <algorithm>

namespace tarn {

std::optional<double> PowerUnitDataExtractor::hottestTemperature() const {
    std::optional<double> hottest;
    for (const auto& [name, unit] : _units) {
        if (!unit) continue;
        const double t = unit->maxInternalTemperature();
        hottest = hottest ? std::max(*hottest, t) : t;
    }
    return hottest;
}

}  // namespace tarn
