/*
 * Defines the four register blocks polled from this meter; the getters come from the shared base.
 */
#include "energymetering/meters/Pirrow.hpp"

namespace energymetering {

namespace {

// A start of 0x4000 with 43 elements ends at 0x402A.
std::shared_ptr<utils::Pentrik> range(int startAddress, int elements) {
    return std::make_shared<utils::Pentrik>(
        utils::Pentrik{.startAddress = startAddress, .elements = elements});
}

}  // namespace

Pirrow::Pirrow(int slaveId)
    : HerholdtMeter(slaveId),
      instantaneousMeasures(range(0x4000, 43)),
      energiesTotal(range(0x5000, 16)),
      energiesTotalPerTariff(range(0x6000, 24)),
      energiesPerPhase(range(0x7000, 48)),
      ranges_{instantaneousMeasures, energiesTotal, energiesTotalPerTariff, energiesPerPhase} {
    // Comes last, once the ranges and the list of them are built.
    fileRegisters();
}

Pirrow::~Pirrow() = default;

const std::vector<Pirrow::PentrikPtr>& Pirrow::ranges() const {
    return ranges_;
}

}  // namespace energymetering
