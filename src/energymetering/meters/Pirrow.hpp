#pragma once
// Hub of the Herholdt AC energy meter "M3PRO 80 IP" (meter type "HerholdtMid") over Modbus TCP:
// its register map (HerholdtRegisterMidData), the four ranges a polling client reads (0x4000,
// 43 registers; 0x5000, 16; 0x6000, 24; 0x7000, 48) and the per-phase getters. The ranges always
// address unit 0, whatever slave id the hub files its registers under.

#include "energymetering/data/HerholdtRegisterMidData.hpp"
#include "energymetering/meters/HerholdtMeter.hpp"

#include <memory>
#include <vector>

namespace energymetering {

class Pirrow : public HerholdtMeter<HerholdtRegisterMidData> {
  public:
    explicit Pirrow(int slaveId = 0);
    ~Pirrow() override;

    // instantaneousMeasures, energiesTotal, energiesTotalPerTariff, energiesPerPhase.
    const std::vector<PentrikPtr>& ranges() const override;

    const PentrikPtr instantaneousMeasures;
    const PentrikPtr energiesTotal;
    const PentrikPtr energiesTotalPerTariff;
    const PentrikPtr energiesPerPhase;

  private:
    std::vector<PentrikPtr> ranges_;
};

}  // namespace energymetering
