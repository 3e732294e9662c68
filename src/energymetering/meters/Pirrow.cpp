#include "energymetering/meters/Pirrow.hpp"

namespace energymetering {

namespace {

std::shared_ptr<utils::Pentrik> range(int startAddress, int elements) {
    return std::make_shared<utils::Pentrik>(
        utils::Pentrik{.startAddress = startAddress, .elements = elements});
}

}  // namespace

Pirrow::Pirrow(int slaveId)
    : Glasket(slaveId),
      instantaneousMeasures(range(0x4000, 43)),
      energiesTotal(range(0x5000, 16)),
      energiesTotalPerTariff(range(0x6000, 24)),
      energiesPerPhase(range(0x7000, 48)),
      map_(std::make_shared<HerholdtRegisterMidData>()),
      ranges_{instantaneousMeasures, energiesTotal, energiesTotalPerTariff, energiesPerPhase} {
    _registersData = map_;
    _createIndex();
}

Pirrow::~Pirrow() = default;

const std::vector<Pirrow::PentrikPtr>& Pirrow::ranges() const {
    return ranges_;
}

PhaseValues Pirrow::getCurrent() const {
    return perPhase(map_->currentL1, map_->currentL2, map_->currentL3);
}

PhaseValues Pirrow::getVoltage() const {
    return perPhase(map_->voltageL1, map_->voltageL2, map_->voltageL3);
}

PhaseValues Pirrow::getActivePower() const {
    return perPhase(map_->activePowerL1, map_->activePowerL2, map_->activePowerL3);
}

PhaseValues Pirrow::getReactivePower() const {
    return perPhase(map_->reactivePowerL1, map_->reactivePowerL2, map_->reactivePowerL3);
}

PhaseValues Pirrow::getActiveEnergyImport() const {
    const HerholdtRegisterMidData& m = *map_;
    return tariffsPerPhase(m.activeEnergyImportedT1L1, m.activeEnergyImportedT2L1,
                           m.activeEnergyImportedT1L2, m.activeEnergyImportedT2L2,
                           m.activeEnergyImportedT1L3, m.activeEnergyImportedT2L3);
}

PhaseValues Pirrow::getActiveEnergyExport() const {
    const HerholdtRegisterMidData& m = *map_;
    return tariffsPerPhase(m.activeEnergyExportedT1L1, m.activeEnergyExportedT2L1,
                           m.activeEnergyExportedT1L2, m.activeEnergyExportedT2L2,
                           m.activeEnergyExportedT1L3, m.activeEnergyExportedT2L3);
}

PhaseValues Pirrow::getReactiveEnergyImport() const {
    const HerholdtRegisterMidData& m = *map_;
    return tariffsPerPhase(m.reactiveEnergyImportedT1L1, m.reactiveEnergyImportedT2L1,
                           m.reactiveEnergyImportedT1L2, m.reactiveEnergyImportedT2L2,
                           m.reactiveEnergyImportedT1L3, m.reactiveEnergyImportedT2L3);
}

PhaseValues Pirrow::getReactiveEnergyExport() const {
    const HerholdtRegisterMidData& m = *map_;
    return tariffsPerPhase(m.reactiveEnergyExportedT1L1, m.reactiveEnergyExportedT2L1,
                           m.reactiveEnergyExportedT1L2, m.reactiveEnergyExportedT2L2,
                           m.reactiveEnergyExportedT1L3, m.reactiveEnergyExportedT2L3);
}

}  // namespace energymetering
