#pragma once
// What the further units of a stack profile follow while they wait for the load and ramp up: the
// profile's first synchronised unit, or the primary unit on the other power stack. The power
// stack controller keeps one per profile and rewrites it in place every control cycle; each unit
// linked to the profile holds the same object (shared_ptr), never a copy.

namespace tarn {

struct PrimaryUnitData {
    double measuredVoltage = 0.0;  // V, present voltage of the profile's DC line
    double maxEvVoltage = 0.0;     // V, upper bound of the profile's voltage range
    // The line is in open load (no load applied yet); until the control loop says otherwise.
    bool inOpenLoad = true;
};

}  // namespace tarn
