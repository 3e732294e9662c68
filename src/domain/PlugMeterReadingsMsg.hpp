#pragma once
// The readings of a plug's external AC energy meter (a Modbus TCP meter of the auxiliary
// process), sent after every successful read of the meter for the plug's charge controller.
// Per phase L1, L2, L3: A, V, W, var; energies Wh (tariffs T1 + T2 of each phase).

#include "framework/messaging/Record.hpp"

#include <string>
#include <vector>

namespace domain {

struct PlugMeterReadingsMsg {
    std::string plugName;
    std::vector<double> current = {};
    std::vector<double> voltage = {};
    std::vector<double> activePower = {};
    std::vector<double> reactivePower = {};
    std::vector<double> activeEnergyImport = {};
    std::vector<double> activeEnergyExport = {};
};
FW_RECORD(PlugMeterReadingsMsg, (),
          (plugName, current, voltage, activePower, reactivePower, activeEnergyImport, activeEnergyExport));

}  // namespace domain
