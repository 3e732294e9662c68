#include "utils/modbus/formatters/Ebbrun.hpp"

#include "framework/util/Rounding.hpp"

namespace utils {

namespace {

double rounded(double x, int precision) {
    return framework::roundHalfEven(x, precision);
}

}  // namespace

double Ebbrun::inC(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double Ebbrun::inAmpere(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double Ebbrun::inVolt(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double Ebbrun::inWatt(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double Ebbrun::transformToWattHour(double x) {
    return rounded(x * 1000, Definition::STANDARD_PRECISION);
}

double Ebbrun::inWattHour(double x) {
    return rounded(x, Definition::STANDARD_PRECISION);
}

double Ebbrun::inMinutes(double x) {
    return rounded(x, Definition::LOW_PRECISION);
}

double Ebbrun::inSeconds(double x) {
    return rounded(x, Definition::LOW_PRECISION);
}

}  // namespace utils
