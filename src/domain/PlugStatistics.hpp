#pragma once
// Keys of a plug's statistics map (PlugValues::statistics) and of the control process's plug
// statistics file.

#include <string>

namespace domain {

struct PlugStatistics {
    // Total energy of the plug's meter, Wh.
    static inline const std::string ENERGY_TOTAL = "EnergyTotal";
    static inline const std::string CHARGING_TIME = "ChargingTime";
    // Counters of the plug statistics store: vehicles plugged in, transactions started, energy
    // charged in transactions (Wh, from the meter's total) and error states entered.
    static inline const std::string SESSION_COUNT = "SessionCount";
    static inline const std::string TRANSACTION_COUNT = "TransactionCount";
    static inline const std::string CHARGED_ENERGY = "ChargedEnergy";
    static inline const std::string ERROR_COUNT = "ErrorCount";
};

}  // namespace domain
