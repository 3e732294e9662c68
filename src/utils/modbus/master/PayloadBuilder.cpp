/*
 * Turns typed values into a byte sequence and then into 16-bit registers. Numbers are checked or
 * converted first, and only then appended, so a rejected value leaves the payload unchanged.
 * Values wider than a byte go through one routine that applies both orders, while 8-bit values,
 * bits and strings are appended directly. The half-precision conversions are done by hand and
 * stand apart from the builder's state.
 */
#include "utils/modbus/master/PayloadBuilder.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace utils {

namespace {

// A value fits when nothing remains above its lowest `bits` bits: for 8 bits, 255 >> 8 is 0 but
// 256 >> 8 is 1. The 64-bit case is excluded because shifting by the full width is undefined.
void requireUnsigned(std::uint64_t value, int bits) {
    if (bits < 64 && value >> bits) {
        throw std::out_of_range("value " + std::to_string(value) + " does not fit an unsigned " +
                                std::to_string(bits) + "-bit integer");
    }
}

void requireSigned(std::int64_t value, int bits) {
    // Every value fits 64 bits, and the limit below, 2^63, could not be represented. For 8 bits
    // the limit is 128, allowing -128 to 127.
    if (bits == 64) return;
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    if (value < -limit || value >= limit) {
        throw std::out_of_range("value " + std::to_string(value) + " does not fit a signed " +
                                std::to_string(bits) + "-bit integer");
    }
}

std::uint32_t toFloatBits(double value) {
    if (std::isfinite(value)) {
        // Values from the midpoint between FLT_MAX and 2^128 on round to infinity.
        constexpr double overflow = 0x1.ffffffp127;
        if (std::fabs(value) >= overflow) {
            throw std::overflow_error("float too large to pack as a 32-bit float");
        }
        // Values just above FLT_MAX but below the midpoint round down to it; doing so here keeps
        // the cast within the range of float.
        if (std::fabs(value) > FLT_MAX) value = std::copysign(static_cast<double>(FLT_MAX), value);
    }
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

}  // namespace

std::uint16_t toHalfBits(double value) {
    // Read from the sign bit rather than by comparison, so -0.0 keeps its sign and becomes 0x8000.
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return sign | 0x7e00;
    if (std::isinf(value)) return sign | 0x7c00;
    const double magnitude = std::fabs(value);
    // 65520 lies halfway between the largest half (65504) and 65536 and rounds up (to even).
    if (magnitude >= 65520.0)
        throw std::overflow_error("float too large to pack as a 16-bit float");
    if (magnitude < 0x1p-14) {
        // Subnormal: a multiple of 2^-24; a carry into 1024 is the smallest normal, same bits.
        return sign | static_cast<std::uint16_t>(std::nearbyint(std::ldexp(magnitude, 24)));
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
    exponent -= 1;
    // Scales the value to 1024..2048, the implicit leading bit plus ten fraction bits. For 1.5 the
    // exponent is 0 and the mantissa 1536, giving 15 << 10 | 512, or 0x3e00.
    auto mantissa =
        static_cast<std::uint32_t>(std::nearbyint(std::ldexp(magnitude, 10 - exponent)));
    // Rounding can carry into the next power of two: 1.9999 gives 2048, which becomes 1024 with
    // exponent 1, the encoding of 2.0. The range check above keeps the exponent from passing 15.
    if (mantissa == 2048) {
        mantissa = 1024;
        exponent += 1;
    }
    return sign | static_cast<std::uint16_t>(((exponent + 15) << 10) | (mantissa - 1024));
}

double fromHalfBits(std::uint16_t bits) {
    const double sign = (bits & 0x8000) ? -1.0 : 1.0;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    if (exponent == 0x1f) {
        return mantissa ? std::copysign(std::numeric_limits<double>::quiet_NaN(), sign)
                        : sign * std::numeric_limits<double>::infinity();
    }
    // Also covers zero, where the multiplication by `sign` preserves -0.0.
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    // The 25 is the exponent bias 15 plus the ten fraction bits: 0x3e00 gives 1536 * 2^-10 = 1.5.
    return sign * std::ldexp(mantissa + 1024, exponent - 25);
}

PayloadBuilder::PayloadBuilder(Endian byteOrder, Endian wordOrder)
    : byteOrder_(byteOrder), wordOrder_(wordOrder) {}

// Appends the lowest `words` 16-bit groups of `bits`. For 0x12345678, big-endian orders give 12 34
// 56 78; little word order alone gives 56 78 12 34, and little byte order alone 34 12 78 56.
void PayloadBuilder::addWords(std::uint64_t bits, int words) {
    for (int i = 0; i < words; ++i) {
        const int index = wordOrder_ == Endian::Big ? words - 1 - i : i;
        const auto word = static_cast<std::uint16_t>(bits >> (16 * index));
        const auto high = static_cast<std::uint8_t>(word >> 8);
        const auto low = static_cast<std::uint8_t>(word & 0xff);
        if (byteOrder_ == Endian::Big) {
            payload_.push_back(high);
            payload_.push_back(low);
        } else {
            payload_.push_back(low);
            payload_.push_back(high);
        }
    }
}

// Each call starts a new byte, and unused high bits of the last one are zero: true, false, true
// gives 0x05. An empty list adds nothing.
void PayloadBuilder::addBits(const std::vector<bool>& bits) {
    std::uint8_t packed = 0;
    int count = 0;
    for (bool bit : bits) {
        if (bit) packed |= static_cast<std::uint8_t>(1u << count);
        if (++count == 8) {
            payload_.push_back(packed);
            packed = 0;
            count = 0;
        }
    }
    if (count) payload_.push_back(packed);
}

// Adds a single byte without padding, so a 16-bit value added next straddles two registers unless
// another byte comes between.
void PayloadBuilder::add8bitUint(std::uint64_t value) {
    requireUnsigned(value, 8);
    payload_.push_back(static_cast<std::uint8_t>(value));
}

void PayloadBuilder::add16bitUint(std::uint64_t value) {
    requireUnsigned(value, 16);
    addWords(value, 1);
}

void PayloadBuilder::add32bitUint(std::uint64_t value) {
    requireUnsigned(value, 32);
    addWords(value, 2);
}

void PayloadBuilder::add64bitUint(std::uint64_t value) {
    addWords(value, 4);
}

void PayloadBuilder::add8bitInt(std::int64_t value) {
    requireSigned(value, 8);
    payload_.push_back(static_cast<std::uint8_t>(value));
}

// Negative values are stored in two's complement: -2 becomes 0xfffe.
void PayloadBuilder::add16bitInt(std::int64_t value) {
    requireSigned(value, 16);
    addWords(static_cast<std::uint16_t>(value), 1);
}

void PayloadBuilder::add32bitInt(std::int64_t value) {
    requireSigned(value, 32);
    addWords(static_cast<std::uint32_t>(value), 2);
}

void PayloadBuilder::add64bitInt(std::int64_t value) {
    addWords(static_cast<std::uint64_t>(value), 4);
}

void PayloadBuilder::add16bitFloat(double value) {
    addWords(toHalfBits(value), 1);
}

void PayloadBuilder::add32bitFloat(double value) {
    addWords(toFloatBits(value), 2);
}

void PayloadBuilder::add64bitFloat(double value) {
    addWords(std::bit_cast<std::uint64_t>(value), 4);
}

// Neither order applies to strings, and no length or terminator is written.
void PayloadBuilder::addString(std::string_view bytes) {
    payload_.insert(payload_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint16_t> PayloadBuilder::toRegisters() const {
    std::vector<std::uint16_t> registers;
    registers.reserve((payload_.size() + 1) / 2);
    for (std::size_t i = 0; i < payload_.size(); i += 2) {
        // The first byte is the high one whatever the byte order, which was already applied on
        // adding. Bytes 41 42 43 give 0x4142 and 0x4300.
        const std::uint16_t high = payload_[i];
        const std::uint16_t low = i + 1 < payload_.size() ? payload_[i + 1] : 0;
        registers.push_back(static_cast<std::uint16_t>((high << 8) | low));
    }
    return registers;
}

}  // namespace utils
