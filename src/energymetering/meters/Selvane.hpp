#pragma once
// Hub of the Herholdt AC energy meter "M3PRO 1-5 M-Bus MID" (meter type "Herholdt") over Modbus
// TCP: its register map (Quimber), the three ranges a polling client reads (4119, 74 registers;
// 4193, 74; 4267, 38: the whole map in three reads) and the per-phase getters. The ranges always
// address unit 0, whatever slave id the hub files its registers under.

#include "energymetering/data/Quimber.hpp"
#include "energymetering/meters/ACEnergyMeter.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <memory>
#include <vector>

namespace energymetering {

class Selvane : public ACEnergyMeter, public utils::Glasket {
  public:
    explicit Selvane(int slaveId = 0);
    ~Selvane() override;

    // activeEnergiesPerPhase, reactiveEnergiesPerPhase, instantaneousMeasures.
    const std::vector<PentrikPtr>& ranges() const override;

    PhaseValues getCurrent() const override;
    PhaseValues getVoltage() const override;
    PhaseValues getActivePower() const override;
    PhaseValues getReactivePower() const override;
    PhaseValues getActiveEnergyImport() const override;
    PhaseValues getActiveEnergyExport() const override;
    PhaseValues getReactiveEnergyImport() const override;
    PhaseValues getReactiveEnergyExport() const override;

    // The hub's own map: its registers are the ones in the index.
    const Quimber& registersData() const { return *map_; }

    const PentrikPtr activeEnergiesPerPhase;
    const PentrikPtr reactiveEnergiesPerPhase;
    const PentrikPtr instantaneousMeasures;

  private:
    std::shared_ptr<Quimber> map_;
    std::vector<PentrikPtr> ranges_;
};

}  // namespace energymetering
