#pragma once
// The power units' side of the fan curve: the hottest internal temperature the power stack
// controller's units report, read when asked.

#include "tarn/velkar/PowerStackServices.hpp"

#include <optional>

namespace tarn {

class PowerUnitDataExtractor {
public:
    // `units` is the power stack controller's map; it outlives the extractor.
    explicit PowerUnitDataExtractor(const PowerStackServices::Units& units)
        : _units(units) {}

    // The highest internal temperature of all units, degrees Celsius; none without units.
    std::optional<double> hottestTemperature() const;

private:
    const PowerStackServices::Units& _units;
};

}  // namespace tarn
