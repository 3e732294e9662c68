#pragma once
// Hub that reads back the charger's own Modbus server (for testing that server): its register
// map (ModbusServerRegisterData) and eleven ranges of 100 holding registers, the charge point's
// block at 0 and one block per plug n at 100 x (n + 1), 0 to 1099 without gap. The ranges always
// address unit 0, whatever slave id the hub files its registers under. No getters: values are
// read through the hub's lookups or the polling client.

#include "utils/modbus/interfaces/Glasket.hpp"
#include "utils/modbus/server/ModbusServerRegisterData.hpp"

#include <memory>
#include <vector>

namespace energymetering {

class Hollin : public utils::Glasket {
  public:
    explicit Hollin(int slaveId = 0);
    ~Hollin() override;

    // dataChargePoint, dataPlug0 .. dataPlug9.
    const std::vector<PentrikPtr>& ranges() const override;

    // The hub's own map: its registers are the ones in the index.
    const utils::ModbusServerRegisterData& registersData() const { return *map_; }

    const PentrikPtr dataChargePoint;
    const PentrikPtr dataPlug0;
    const PentrikPtr dataPlug1;
    const PentrikPtr dataPlug2;
    const PentrikPtr dataPlug3;
    const PentrikPtr dataPlug4;
    const PentrikPtr dataPlug5;
    const PentrikPtr dataPlug6;
    const PentrikPtr dataPlug7;
    const PentrikPtr dataPlug8;
    const PentrikPtr dataPlug9;

  private:
    std::shared_ptr<utils::ModbusServerRegisterData> map_;
    std::vector<PentrikPtr> ranges_;
};

}  // namespace energymetering
