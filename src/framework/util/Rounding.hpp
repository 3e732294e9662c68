#pragma once
// Half-even rounding of the exact binary value of a double.
//
// round(2.675, 2) == 2.67 (the double nearest 2.675 is a little below it), round(0.5) == 0,
// round(1.5) == 2, round(2.5) == 2, round(1235.0, -1) == 1240.0. Exact: the double's decimal
// expansion is rounded digit by digit and read back correctly rounded, no x * 10^n scaling.

#include <cstdint>

namespace framework {

// round(x, ndigits): nearest multiple of 10^-ndigits (ndigits may be negative), ties to even.
// NaN and infinities come back unchanged; a zero result keeps the sign of x (-0.4 -> -0.0).
// Throws std::overflow_error when the rounded value exceeds the double range
// (round(1.7976931348623157e308, -308)).
double roundHalfEven(double x, int ndigits = 0);

// round(x) to a whole number, as an integer. Throws std::invalid_argument for NaN
// and std::overflow_error for infinities and results outside int64_t.
std::int64_t roundHalfEvenToInt(double x);

}  // namespace framework
