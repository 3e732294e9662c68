/*
 * Turns raw register values into the triples the meter getters return, and treats a register
 * without a usable number as 0.0 so that one missing phase does not spoil the other two.
 */
#include "energymetering/meters/ACEnergyMeter.hpp"

#include "framework/util/Truthiness.hpp"

namespace energymetering {

ACEnergyMeter::~ACEnergyMeter() = default;

double ACEnergyMeter::reading(const utils::RegisterValue& value) {
    if (!framework::isTruthy(value)) return 0.0;
    if (value.is_number()) return value.get<double>();
    // Only true gets this far, as false already left with the truthiness test.
    if (value.is_boolean()) return 1.0;
    return 0.0;
}

PhaseValues ACEnergyMeter::perPhase(const RegisterPtr& l1, const RegisterPtr& l2,
                                    const RegisterPtr& l3) {
    return {reading(l1->value), reading(l2->value), reading(l3->value)};
}

PhaseValues ACEnergyMeter::tariffsPerPhase(const RegisterPtr& t1L1, const RegisterPtr& t2L1,
                                           const RegisterPtr& t1L2, const RegisterPtr& t2L2,
                                           const RegisterPtr& t1L3, const RegisterPtr& t2L3) {
    // Each tariff is converted before adding: 1500 with an empty second tariff gives 1500.
    return {reading(t1L1->value) + reading(t2L1->value),
            reading(t1L2->value) + reading(t2L2->value),
            reading(t1L3->value) + reading(t2L3->value)};
}

}  // namespace energymetering
