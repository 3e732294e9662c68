#pragma once
// Hub of the Herholdt AC energy meter "M3PRO 1-5 M-Bus MID" (meter type "Herholdt") over Modbus
// TCP: its register map (Quimber), the three ranges a polling client reads (4119, 74 registers;
// 4193, 74; 4267, 38: the whole map in three reads) and the per-phase getters. The ranges always
// address unit 0, whatever slave id the hub files its registers under.

#include "energymetering/data/Quimber.hpp"
#include "energymetering/meters/HerholdtMeter.hpp"

#include <memory>
#include <vector>

namespace energymetering {

class Selvane : public HerholdtMeter<Quimber> {
  public:
    explicit Selvane(int slaveId = 0);
    ~Selvane() override;

    // activeEnergiesPerPhase, reactiveEnergiesPerPhase, instantaneousMeasures.
    const std::vector<PentrikPtr>& ranges() const override;

    const PentrikPtr activeEnergiesPerPhase;
    const PentrikPtr reactiveEnergiesPerPhase;
    const PentrikPtr instantaneousMeasures;

  private:
    std::vector<PentrikPtr> ranges_;
};

}  // namespace energymetering
