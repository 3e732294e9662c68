#include "utils/modbus/formatters/Kordish.hpp"

#include "framework/util/Rounding.hpp"

namespace utils {

double Kordish::temperatureInC(double x) {
    return framework::roundHalfEven(x * 0.01, Definition::STANDARD_PRECISION);
}

double Kordish::speedInRpm(double x) {
    return framework::roundHalfEven(x, Definition::LOW_PRECISION);
}

double Kordish::pwmInDutyCycle(double x) {
    return framework::roundHalfEven(x * 0.1, Definition::LOW_PRECISION);
}

double Kordish::colorInRgb(double x) {
    return framework::roundHalfEven(x, Definition::LOW_PRECISION);
}

}  // namespace utils
