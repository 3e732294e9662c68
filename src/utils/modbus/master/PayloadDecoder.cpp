/*
 * Reads typed values back, in sequence, from bytes or registers laid out as the builder writes
 * them. Each read goes through one bounds-checked step that advances a shared position, so calls
 * must follow the order in which the values were added. Wider values are assembled from 16-bit
 * words and then reinterpreted as the requested type.
 */
#include "utils/modbus/master/PayloadDecoder.hpp"

#include "utils/modbus/master/PayloadBuilder.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace utils {

PayloadDecoder::PayloadDecoder(std::vector<std::uint8_t> payload, Endian byteOrder,
                               Endian wordOrder)
    : payload_(std::move(payload)), byteOrder_(byteOrder), wordOrder_(wordOrder) {}

PayloadDecoder PayloadDecoder::fromRegisters(std::span<const std::uint16_t> registers,
                                             Endian byteOrder, Endian wordOrder) {
    std::vector<std::uint8_t> payload;
    payload.reserve(registers.size() * 2);
    for (std::uint16_t word : registers) {
        // Splits high byte first, mirroring toRegisters; the configured byte order takes effect
        // only when a word is read.
        payload.push_back(static_cast<std::uint8_t>(word >> 8));
        payload.push_back(static_cast<std::uint8_t>(word & 0xff));
    }
    return PayloadDecoder(std::move(payload), byteOrder, wordOrder);
}

// Checks before advancing, so a failed read leaves the position where it was. The returned pointer
// refers into the payload itself.
const std::uint8_t* PayloadDecoder::take(std::size_t count) {
    if (count > remaining()) {
        throw std::out_of_range("payload read needs " + std::to_string(count) + " bytes, " +
                                std::to_string(remaining()) + " left");
    }
    const std::uint8_t* at = payload_.data() + pointer_;
    pointer_ += count;
    return at;
}

std::uint64_t PayloadDecoder::word() {
    const std::uint8_t* at = take(2);
    return byteOrder_ == Endian::Big ? (std::uint64_t{at[0]} << 8) | at[1]
                                     : (std::uint64_t{at[1]} << 8) | at[0];
}

std::uint64_t PayloadDecoder::words(int count) {
    // Called here only for its exception. Without it, a 4-byte read with 3 bytes left would
    // consume the first word before failing.
    if (static_cast<std::size_t>(count) * 2 > remaining())
        take(static_cast<std::size_t>(count) * 2);
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t w = word();
        // With little word order, registers 0x5678 and 0x1234 combine to 0x12345678.
        const int index = wordOrder_ == Endian::Big ? count - 1 - i : i;
        value |= w << (16 * index);
    }
    return value;
}

// Yields eight flags, lowest bit first, so a shorter group comes back with trailing false values.
std::vector<bool> PayloadDecoder::decodeBits() {
    const std::uint8_t byte = *take(1);
    std::vector<bool> bits(8);
    for (int i = 0; i < 8; ++i) bits[static_cast<std::size_t>(i)] = (byte >> i) & 1;
    return bits;
}

std::uint64_t PayloadDecoder::decode8bitUint() {
    return *take(1);
}

std::uint64_t PayloadDecoder::decode16bitUint() {
    return words(1);
}

std::uint64_t PayloadDecoder::decode32bitUint() {
    return words(2);
}

std::uint64_t PayloadDecoder::decode64bitUint() {
    return words(4);
}

std::int64_t PayloadDecoder::decode8bitInt() {
    return static_cast<std::int8_t>(*take(1));
}

std::int64_t PayloadDecoder::decode16bitInt() {
    // Narrowing first restores the sign: 0xfffe becomes -2 rather than 65534.
    return static_cast<std::int16_t>(words(1));
}

std::int64_t PayloadDecoder::decode32bitInt() {
    return static_cast<std::int32_t>(words(2));
}

std::int64_t PayloadDecoder::decode64bitInt() {
    return static_cast<std::int64_t>(words(4));
}

double PayloadDecoder::decode16bitFloat() {
    return fromHalfBits(static_cast<std::uint16_t>(words(1)));
}

double PayloadDecoder::decode32bitFloat() {
    return std::bit_cast<float>(static_cast<std::uint32_t>(words(2)));
}

double PayloadDecoder::decode64bitFloat() {
    return std::bit_cast<double>(words(4));
}

// Copies exactly `size` bytes, including zero bytes; padding is not trimmed.
std::string PayloadDecoder::decodeString(std::size_t size) {
    const std::uint8_t* at = take(size);
    return std::string(reinterpret_cast<const char*>(at), size);
}

// Skipping past the end throws, just as reading does.
void PayloadDecoder::skipBytes(std::size_t count) {
    take(count);
}

}  // namespace utils
