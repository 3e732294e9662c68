#include "energymetering/meters/Selvane.hpp"

namespace energymetering {

namespace {

std::shared_ptr<utils::Pentrik> range(int startAddress, int elements) {
    return std::make_shared<utils::Pentrik>(
        utils::Pentrik{.startAddress = startAddress, .elements = elements});
}

}  // namespace

Selvane::Selvane(int slaveId)
    : HerholdtMeter(slaveId),
      activeEnergiesPerPhase(range(4119, 74)),
      reactiveEnergiesPerPhase(range(4193, 74)),
      instantaneousMeasures(range(4267, 38)),
      ranges_{activeEnergiesPerPhase, reactiveEnergiesPerPhase, instantaneousMeasures} {
    fileRegisters();
}

Selvane::~Selvane() = default;

const std::vector<Selvane::PentrikPtr>& Selvane::ranges() const {
    return ranges_;
}

}  // namespace energymetering
