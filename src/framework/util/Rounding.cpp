#include "framework/util/Rounding.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace framework {

namespace {

// Decimal places of the exact expansion of |x| (finite, non-zero): x = M * 2^e with M odd has
// max(0, -e) of them.
int exactFractionDigits(double x) {
    int exp2 = 0;
    // Of |x|: a negative mantissa has no unsigned value (ARM converts it to 0, x86 wraps it).
    const double mantissa = std::frexp(std::fabs(x), &exp2);  // 0.5 <= mantissa < 1
    const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));  // exact, 53 bits
    const int e = exp2 - 53 + std::countr_zero(m);
    return e < 0 ? -e : 0;
}

}  // namespace

double roundHalfEven(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    // A double has at most 1074 decimal places and below 10^309: outside these bounds either
    // nothing changes or everything rounds to zero.
    if (ndigits >= 1100) return x;
    if (ndigits <= -330) return std::copysign(0.0, x);

    const bool negative = std::signbit(x);
    const int fraction = exactFractionDigits(x);

    // "0" guards the carry; then the integer digits and the exact fraction digits.
    std::string digits = "0";
    {
        char buf[1500];
        const auto result =
            std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, fraction);
        for (const char* p = buf; p != result.ptr; ++p)
            if (*p != '.') digits += *p;
    }
    const int integerLength = static_cast<int>(digits.size()) - fraction;
    const int keep = integerLength + ndigits;  // digits kept, counted from the guard
    if (keep <= 0) return std::copysign(0.0, x);
    if (keep >= static_cast<int>(digits.size())) return x;  // nothing to drop

    const auto k = static_cast<std::size_t>(keep);
    const char next = digits[k];
    bool up = next > '5';
    if (next == '5') {
        const bool restNonZero = digits.find_first_not_of('0', k + 1) != std::string::npos;
        const bool lastOdd = (digits[k - 1] - '0') % 2 == 1;
        up = restNonZero || lastOdd;
    }
    digits.resize(k);
    if (up) {
        std::size_t i = k;
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        ++digits[i - 1];  // the guard digit absorbs the last carry
    }

    std::string text = negative ? "-" : "";
    text += digits;
    text += 'e';
    text += std::to_string(-ndigits);
    double result = 0.0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Only an overflow can land here: the result is within half a unit of x.
        throw std::overflow_error("rounded value too large to represent");
    }
    return result;
}

std::int64_t roundHalfEvenToInt(double x) {
    if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    const double rounded = roundHalfEven(x, 0);
    // 2^63 is exact as a double; every double below it in magnitude fits
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        throw std::overflow_error("rounded value does not fit a 64-bit integer");
    return static_cast<std::int64_t>(rounded);
}

}  // namespace framework
