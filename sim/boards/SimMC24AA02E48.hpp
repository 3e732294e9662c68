#pragma once
// Model of the Microchip 24AA02E48 2-Kbit EEPROM: 256 bytes behind a word-address pointer,
// the upper half (0x80..0xFF) write-protected and holding the EUI-48 node address at
// 0xFA..0xFF; byte and 8-byte page writes in the lower half (wrapping within the page);
// sequential reads wrap from 0xFF to 0x00.

#include "sim/boards/SimI2cBus.hpp"

#include <array>

namespace sim {

class SimMC24AA02E48 final : public SimI2cDevice {
  public:
    explicit SimMC24AA02E48(std::array<std::uint8_t, 6> eui48);
    void write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> read(std::size_t count) override;
    // Memory survives a power cycle; only the pointer is lost.
    void powerCycle() override { pointer_ = 0; }

    std::uint8_t byte(std::uint8_t address) const { return memory_[address]; }

  private:
    std::array<std::uint8_t, 256> memory_{};
    std::uint8_t pointer_ = 0;
};

}  // namespace sim
