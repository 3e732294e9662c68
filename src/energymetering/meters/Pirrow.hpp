#pragma once
// Hub of the Herholdt AC energy meter "M3PRO 80 IP" (meter type "HerholdtMid") over Modbus TCP:
// its register map (HerholdtRegisterMidData), the four ranges a polling client reads (0x4000,
// 43 registers; 0x5000, 16; 0x6000, 24; 0x7000, 48) and the per-phase getters. The ranges always
// address unit 0, whatever slave id the hub files its registers under.

#include "energymetering/data/HerholdtRegisterMidData.hpp"
#include "energymetering/meters/ACEnergyMeter.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <memory>
#include <vector>

namespace energymetering {

class Pirrow : public ACEnergyMeter, public utils::Glasket {
  public:
    explicit Pirrow(int slaveId = 0);
    ~Pirrow() override;

    // instantaneousMeasures, energiesTotal, energiesTotalPerTariff, energiesPerPhase.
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
    const HerholdtRegisterMidData& registersData() const { return *map_; }

    const PentrikPtr instantaneousMeasures;
    const PentrikPtr energiesTotal;
    const PentrikPtr energiesTotalPerTariff;
    const PentrikPtr energiesPerPhase;

  private:
    std::shared_ptr<HerholdtRegisterMidData> map_;
    std::vector<PentrikPtr> ranges_;
};

}  // namespace energymetering
