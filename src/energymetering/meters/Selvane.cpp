#include "energymetering/meters/Selvane.hpp"

namespace energymetering {

namespace {

std::shared_ptr<utils::Pentrik> range(int startAddress, int elements) {
    return std::make_shared<utils::Pentrik>(
        utils::Pentrik{.startAddress = startAddress, .elements = elements});
}

}  // namespace

Selvane::Selvane(int slaveId)
    : Glasket(slaveId),
      activeEnergiesPerPhase(range(4119, 74)),
      reactiveEnergiesPerPhase(range(4193, 74)),
      instantaneousMeasures(range(4267, 38)),
      map_(std::make_shared<Quimber>()),
      ranges_{activeEnergiesPerPhase, reactiveEnergiesPerPhase, instantaneousMeasures} {
    _registersData = map_;
    _createIndex();
}

Selvane::~Selvane() = default;

const std::vector<Selvane::PentrikPtr>& Selvane::ranges() const {
    return ranges_;
}

PhaseValues Selvane::getCurrent() const {
    return perPhase(map_->currentL1, map_->currentL2, map_->currentL3);
}

PhaseValues Selvane::getVoltage() const {
    return perPhase(map_->voltageL1, map_->voltageL2, map_->voltageL3);
}

PhaseValues Selvane::getActivePower() const {
    return perPhase(map_->activePowerL1, map_->activePowerL2, map_->activePowerL3);
}

PhaseValues Selvane::getReactivePower() const {
    return perPhase(map_->reactivePowerL1, map_->reactivePowerL2, map_->reactivePowerL3);
}

PhaseValues Selvane::getActiveEnergyImport() const {
    const Quimber& m = *map_;
    return tariffsPerPhase(m.activeEnergyImportedT1L1, m.activeEnergyImportedT2L1,
                           m.activeEnergyImportedT1L2, m.activeEnergyImportedT2L2,
                           m.activeEnergyImportedT1L3, m.activeEnergyImportedT2L3);
}

PhaseValues Selvane::getActiveEnergyExport() const {
    const Quimber& m = *map_;
    return tariffsPerPhase(m.activeEnergyExportedT1L1, m.activeEnergyExportedT2L1,
                           m.activeEnergyExportedT1L2, m.activeEnergyExportedT2L2,
                           m.activeEnergyExportedT1L3, m.activeEnergyExportedT2L3);
}

PhaseValues Selvane::getReactiveEnergyImport() const {
    const Quimber& m = *map_;
    return tariffsPerPhase(m.reactiveEnergyImportedT1L1, m.reactiveEnergyImportedT2L1,
                           m.reactiveEnergyImportedT1L2, m.reactiveEnergyImportedT2L2,
                           m.reactiveEnergyImportedT1L3, m.reactiveEnergyImportedT2L3);
}

PhaseValues Selvane::getReactiveEnergyExport() const {
    const Quimber& m = *map_;
    return tariffsPerPhase(m.reactiveEnergyExportedT1L1, m.reactiveEnergyExportedT2L1,
                           m.reactiveEnergyExportedT1L2, m.reactiveEnergyExportedT2L2,
                           m.reactiveEnergyExportedT1L3, m.reactiveEnergyExportedT2L3);
}

}  // namespace energymetering
