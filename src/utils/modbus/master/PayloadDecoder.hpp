#pragma once
// Reads values one after another from a register payload, in a given byte order and word order
// (the layout of PayloadBuilder). Each read starts where the previous one ended; a read that
// needs more bytes than are left throws std::out_of_range.

#include "utils/modbus/master/Endian.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace utils {

class PayloadDecoder {
  public:
    // Over raw payload bytes.
    PayloadDecoder(std::vector<std::uint8_t> payload, Endian byteOrder, Endian wordOrder);
    // Over register values, first register first, each as two bytes high byte first.
    static PayloadDecoder fromRegisters(std::span<const std::uint16_t> registers,
                                        Endian byteOrder = Endian::Big,
                                        Endian wordOrder = Endian::Big);

    // Eight bits of the next byte, lowest bit first.
    std::vector<bool> decodeBits();
    std::uint64_t decode8bitUint();
    std::uint64_t decode16bitUint();
    std::uint64_t decode32bitUint();
    std::uint64_t decode64bitUint();
    std::int64_t decode8bitInt();
    std::int64_t decode16bitInt();
    std::int64_t decode32bitInt();
    std::int64_t decode64bitInt();
    double decode16bitFloat();
    double decode32bitFloat();
    double decode64bitFloat();
    // The next `size` bytes as they are.
    std::string decodeString(std::size_t size = 1);

    void reset() { pointer_ = 0; }
    void skipBytes(std::size_t count);
    std::size_t remaining() const { return payload_.size() - std::min(pointer_, payload_.size()); }

  private:
    const std::uint8_t* take(std::size_t count);
    std::uint64_t words(int count);
    std::uint64_t word();

    std::vector<std::uint8_t> payload_;
    std::size_t pointer_ = 0;
    Endian byteOrder_;
    Endian wordOrder_;
};

}  // namespace utils
