/*
 * Pairs member function pointers of the meter interface with the names of the fields behind each
 * phase's result. A single loop can then call a getter through its pointer and compare it with the
 * sum of the published values of the named fields. Phases sit at index 0 to 2. A single name adds
 * up to itself, so instantaneous fields and energies need no separate handling.
 */
#pragma once
// The registers each getter of the AC energy meter interface reads, per phase: the table the
// hub tests check the getters against.

#include "energymetering/meters/ACEnergyMeter.hpp"

#include <array>
#include <vector>

namespace energymetering::testing {

using Getter = PhaseValues (ACEnergyMeter::*)() const;

struct GetterFields {
    const char* name;
    Getter get;
    // Per phase: the instantaneous field, or T1 and T2 of an energy.
    std::array<std::vector<const char*>, 3> fields;
};

// Each name must match its entry in the expected values letter for letter, since it is used as the
// lookup key. A getter without a row here is not covered by loops over this table.
inline const std::vector<GetterFields> GETTERS = {
    {"getCurrent", &ACEnergyMeter::getCurrent, {{{"currentL1"}, {"currentL2"}, {"currentL3"}}}},
    {"getVoltage", &ACEnergyMeter::getVoltage, {{{"voltageL1"}, {"voltageL2"}, {"voltageL3"}}}},
    {"getActivePower",
     &ACEnergyMeter::getActivePower,
     {{{"activePowerL1"}, {"activePowerL2"}, {"activePowerL3"}}}},
    {"getReactivePower",
     &ACEnergyMeter::getReactivePower,
     {{{"reactivePowerL1"}, {"reactivePowerL2"}, {"reactivePowerL3"}}}},
    {"getActiveEnergyImport",
     &ACEnergyMeter::getActiveEnergyImport,
     {{{"activeEnergyImportedT1L1", "activeEnergyImportedT2L1"},
       {"activeEnergyImportedT1L2", "activeEnergyImportedT2L2"},
       {"activeEnergyImportedT1L3", "activeEnergyImportedT2L3"}}}},
    {"getActiveEnergyExport",
     &ACEnergyMeter::getActiveEnergyExport,
     {{{"activeEnergyExportedT1L1", "activeEnergyExportedT2L1"},
       {"activeEnergyExportedT1L2", "activeEnergyExportedT2L2"},
       {"activeEnergyExportedT1L3", "activeEnergyExportedT2L3"}}}},
    {"getReactiveEnergyImport",
     &ACEnergyMeter::getReactiveEnergyImport,
     {{{"reactiveEnergyImportedT1L1", "reactiveEnergyImportedT2L1"},
       {"reactiveEnergyImportedT1L2", "reactiveEnergyImportedT2L2"},
       {"reactiveEnergyImportedT1L3", "reactiveEnergyImportedT2L3"}}}},
    {"getReactiveEnergyExport",
     &ACEnergyMeter::getReactiveEnergyExport,
     {{{"reactiveEnergyExportedT1L1", "reactiveEnergyExportedT2L1"},
       {"reactiveEnergyExportedT1L2", "reactiveEnergyExportedT2L2"},
       {"reactiveEnergyExportedT1L3", "reactiveEnergyExportedT2L3"}}}},
};

}  // namespace energymetering::testing
