#pragma once
// Keys of a plug's statistics map (PlugValues::statistics).

#include <string>

namespace domain {

struct PlugStatistics {
    // Total energy of the plug's meter, Wh.
    static inline const std::string ENERGY_TOTAL = "EnergyTotal";
    static inline const std::string SESSION_COUNT = "SessionCount";
    static inline const std::string CHARGING_TIME = "ChargingTime";
};

}  // namespace domain
