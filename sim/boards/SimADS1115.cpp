#include "sim/boards/SimADS1115.hpp"

namespace sim {

void SimADS1115::powerCycle() {
    registers_ = {0x0000, 0x8583, 0x8000, 0x7fff};
    pointer_ = 0;
}

void SimADS1115::convert() {
    const int mux = (registers_[1] >> 12) & 0x7;
    // Single-ended inputs AIN0..AIN3 against GND; differential pairs are not modelled.
    registers_[0] = mux >= 4 ? static_cast<std::uint16_t>(inputs_[static_cast<std::size_t>(mux - 4)]) : 0;
}

void SimADS1115::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    pointer_ = bytes[0] & 0x3;
    if (bytes.size() < 3) return;
    const std::uint16_t value = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
    if (pointer_ == 0) return;  // the conversion register is read-only
    if (pointer_ != 1) {
        registers_[pointer_] = value;
        return;
    }
    configWrites_.push_back(value);
    const bool continuous = (value & 0x0100) == 0;
    const bool start = (value & 0x8000) != 0;
    // OS reads 1 when no conversion is under way; conversions here finish at once.
    registers_[1] = static_cast<std::uint16_t>(value | 0x8000);
    if (continuous || start) convert();
}

std::vector<std::uint8_t> SimADS1115::read(std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count);
    const std::uint16_t value = registers_[pointer_];
    for (std::size_t i = 0; i < count; ++i) out.push_back(i % 2 == 0 ? value >> 8 : value & 0xff);
    return out;
}

}  // namespace sim
