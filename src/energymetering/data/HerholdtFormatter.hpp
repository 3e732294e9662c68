#pragma once
// Formatting rules of the Herholdt AC energy meters. The meters send 32-bit (and one 64-bit)
// floats already in the unit each rule is named after; a rule rounds the value (half-even, on
// the exact binary value) to the precision that unit is published with.

#include "utils/modbus/formatters/Definition.hpp"

namespace energymetering {

struct HerholdtFormatter {
    using FormattingFunction = utils::Definition::FormattingFunction;

    static double inWattHour(double x);
    static double inVoltAmpereReactiveHour(double x);
    static double inVolt(double x);
    static double inWatt(double x);
    static double inVoltAmpereReactive(double x);
    static double inVoltAmpere(double x);
    static double inPowerfactorCosPhi(double x);
    static double inAmpere(double x);
    static double inHertz(double x);

    static constexpr FormattingFunction IN_WATT_HOUR = &inWattHour;
    static constexpr FormattingFunction IN_VOLT_AMPERE_REACTIVE_HOUR = &inVoltAmpereReactiveHour;
    static constexpr FormattingFunction IN_VOLT = &inVolt;
    static constexpr FormattingFunction IN_WATT = &inWatt;
    static constexpr FormattingFunction IN_VOLT_AMPERE_REACTIVE = &inVoltAmpereReactive;
    static constexpr FormattingFunction IN_VOLT_APMERE = &inVoltAmpere;
    static constexpr FormattingFunction IN_POWERFACTOR_COS_PHI = &inPowerfactorCosPhi;
    static constexpr FormattingFunction IN_AMPERE = &inAmpere;
    static constexpr FormattingFunction IN_HERZ = &inHertz;
};

}  // namespace energymetering
