/*
 * Lays out the read ranges for the charger's own register server and files its register map in the
 * hub's index. The named range members and the list share the same objects.
 */
#include "energymetering/meters/Hollin.hpp"

namespace energymetering {

namespace {

// Block k (0 the charge point, n + 1 plug n) of the server's register space.
std::shared_ptr<utils::Pentrik> block(int k) {
    // Block 3, which is plug 2, starts at 300 and ends at 399.
    constexpr int registersPerBlock = 100;
    return std::make_shared<utils::Pentrik>(
        utils::Pentrik{.startAddress = registersPerBlock * k, .elements = registersPerBlock});
}

}  // namespace

Hollin::Hollin(int slaveId)
    : Glasket(slaveId),
      dataChargePoint(block(0)),
      dataPlug0(block(1)),
      dataPlug1(block(2)),
      dataPlug2(block(3)),
      dataPlug3(block(4)),
      dataPlug4(block(5)),
      dataPlug5(block(6)),
      dataPlug6(block(7)),
      dataPlug7(block(8)),
      dataPlug8(block(9)),
      dataPlug9(block(10)),
      map_(std::make_shared<utils::ModbusServerRegisterData>()),
      ranges_{dataChargePoint, dataPlug0, dataPlug1, dataPlug2, dataPlug3, dataPlug4,
              dataPlug5,       dataPlug6, dataPlug7, dataPlug8, dataPlug9} {
    // The map has to be in place before the index is built from it.
    _registersData = map_;
    _createIndex();
}

Hollin::~Hollin() = default;

const std::vector<Hollin::PentrikPtr>& Hollin::ranges() const {
    return ranges_;
}

}  // namespace energymetering
