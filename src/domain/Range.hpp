#pragma once
// A range of volts, amperes or watts: (lower, upper), lower first. Current and power are signed
// (negative: energy flowing back towards the grid); the bounds are not required to be ordered.

#include <utility>

namespace domain {

using Range = std::pair<double, double>;

}  // namespace domain
