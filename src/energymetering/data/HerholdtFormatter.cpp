/*
 * Rounds meter readings to a fixed precision per quantity, without scaling them. The rules share
 * one helper and so treat ties alike; they differ only in the precision constant they pass. They
 * are static and keep no state, which lets the header offer them as plain function pointers.
 */
#include "energymetering/data/HerholdtFormatter.hpp"

#include "framework/util/Rounding.hpp"

namespace energymetering {

namespace {

using utils::Definition;

double rounded(double x, int precision) {
    return framework::roundHalfEven(x, precision);
}

}  // namespace

double HerholdtFormatter::inWattHour(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inVoltAmpereReactiveHour(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inVolt(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inWatt(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inVoltAmpereReactive(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inVoltAmpere(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

// A power factor lies between -1 and 1, so the same rounding step would cost it far more relative
// accuracy than a voltage.
double HerholdtFormatter::inPowerfactorCosPhi(double x) {
    return rounded(x, Definition::HIGH_PRECISION);
}

double HerholdtFormatter::inAmpere(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double HerholdtFormatter::inHertz(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

}  // namespace energymetering
