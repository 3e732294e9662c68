#pragma once
// Builds a register payload value by value, in a given byte order and word order.
//
// Layout (the common Modbus payload builder convention): a value of one register is written in
// the byte order; a value of several registers is split into registers most significant first,
// reversed for little-endian word order, each register in the byte order. 8-bit values take one
// byte, strings their bytes, bits one byte per eight bits (first bit in the lowest bit). An odd
// number of bytes is padded with one zero byte when converted to registers.
//
// A value that does not fit its type is rejected with an exception and adds nothing.

#include "utils/modbus/master/Endian.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace utils {

class PayloadBuilder {
  public:
    explicit PayloadBuilder(Endian byteOrder = Endian::Big, Endian wordOrder = Endian::Big);

    Endian byteOrder() const { return byteOrder_; }
    Endian wordOrder() const { return wordOrder_; }

    void addBits(const std::vector<bool>& bits);
    void add8bitUint(std::uint64_t value);
    void add16bitUint(std::uint64_t value);
    void add32bitUint(std::uint64_t value);
    void add64bitUint(std::uint64_t value);
    void add8bitInt(std::int64_t value);
    void add16bitInt(std::int64_t value);
    void add32bitInt(std::int64_t value);
    void add64bitInt(std::int64_t value);
    void add16bitFloat(double value);
    void add32bitFloat(double value);
    void add64bitFloat(double value);
    void addString(std::string_view bytes);

    // The payload as registers; the last register is padded with a zero byte when needed.
    std::vector<std::uint16_t> toRegisters() const;
    const std::vector<std::uint8_t>& bytes() const { return payload_; }
    void reset() { payload_.clear(); }

  private:
    void addWords(std::uint64_t bits, int words);

    Endian byteOrder_;
    Endian wordOrder_;
    std::vector<std::uint8_t> payload_;
};

// IEEE 754 half precision: nearest value, ties to even. Throws std::overflow_error for finite
// values too large for the format.
std::uint16_t toHalfBits(double value);
double fromHalfBits(std::uint16_t bits);

}  // namespace utils
