/*
 * Keeps the memory in one array, where a write's first byte sets the pointer that the next read
 * starts from.
 */
#include "sim/boards/SimMC24AA02E48.hpp"

namespace sim {

SimMC24AA02E48::SimMC24AA02E48(std::array<std::uint8_t, 6> eui48) {
    memory_.fill(0xff);
    for (std::size_t i = 0; i < eui48.size(); ++i) memory_[0xfa + i] = eui48[i];
}

void SimMC24AA02E48::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    pointer_ = bytes[0];
    const std::uint8_t page = pointer_ & 0xf8;
    std::uint8_t offset = pointer_ & 0x07;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        // Only the low three bits advance: three data bytes sent to 0x06 land in 0x06, 0x07 and
        // 0x00.
        const std::uint8_t address = static_cast<std::uint8_t>(page | offset);
        if (address < 0x80) memory_[address] = bytes[i];
        offset = (offset + 1) & 0x07;
    }
}

std::vector<std::uint8_t> SimMC24AA02E48::read(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    // The 8-bit pointer wraps by itself, so the index stays within the 256 bytes.
    for (std::size_t i = 0; i < count; ++i) out.push_back(memory_[pointer_++]);
    return out;
}

}  // namespace sim
