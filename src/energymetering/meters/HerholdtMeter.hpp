#pragma once
// The part the Herholdt meter hubs share: both register maps name their per-phase and per-tariff
// registers alike, so one set of getters reads either. A hub adds its ranges and files the map
// in its index.

#include "energymetering/meters/ACEnergyMeter.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <memory>

namespace energymetering {

template <class Map>
class HerholdtMeter : public ACEnergyMeter, public utils::Glasket {
  public:
    PhaseValues getCurrent() const override {
        return perPhase(map_->currentL1, map_->currentL2, map_->currentL3);
    }
    PhaseValues getVoltage() const override {
        return perPhase(map_->voltageL1, map_->voltageL2, map_->voltageL3);
    }
    PhaseValues getActivePower() const override {
        return perPhase(map_->activePowerL1, map_->activePowerL2, map_->activePowerL3);
    }
    PhaseValues getReactivePower() const override {
        return perPhase(map_->reactivePowerL1, map_->reactivePowerL2, map_->reactivePowerL3);
    }
    PhaseValues getActiveEnergyImport() const override {
        const Map& m = *map_;
        return tariffsPerPhase(m.activeEnergyImportedT1L1, m.activeEnergyImportedT2L1,
                               m.activeEnergyImportedT1L2, m.activeEnergyImportedT2L2,
                               m.activeEnergyImportedT1L3, m.activeEnergyImportedT2L3);
    }
    PhaseValues getActiveEnergyExport() const override {
        const Map& m = *map_;
        return tariffsPerPhase(m.activeEnergyExportedT1L1, m.activeEnergyExportedT2L1,
                               m.activeEnergyExportedT1L2, m.activeEnergyExportedT2L2,
                               m.activeEnergyExportedT1L3, m.activeEnergyExportedT2L3);
    }
    PhaseValues getReactiveEnergyImport() const override {
        const Map& m = *map_;
        return tariffsPerPhase(m.reactiveEnergyImportedT1L1, m.reactiveEnergyImportedT2L1,
                               m.reactiveEnergyImportedT1L2, m.reactiveEnergyImportedT2L2,
                               m.reactiveEnergyImportedT1L3, m.reactiveEnergyImportedT2L3);
    }
    PhaseValues getReactiveEnergyExport() const override {
        const Map& m = *map_;
        return tariffsPerPhase(m.reactiveEnergyExportedT1L1, m.reactiveEnergyExportedT2L1,
                               m.reactiveEnergyExportedT1L2, m.reactiveEnergyExportedT2L2,
                               m.reactiveEnergyExportedT1L3, m.reactiveEnergyExportedT2L3);
    }

    // The hub's own map: its registers are the ones in the index.
    const Map& registersData() const { return *map_; }

  protected:
    explicit HerholdtMeter(int slaveId) : Glasket(slaveId), map_(std::make_shared<Map>()) {}

    // Called by the hub once its ranges exist.
    void fileRegisters() {
        _registersData = map_;
        _createIndex();
    }

  private:
    std::shared_ptr<Map> map_;
};

}  // namespace energymetering
