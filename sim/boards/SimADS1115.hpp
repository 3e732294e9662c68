#pragma once
// Register model of the TI ADS1115 16-bit converter: the address pointer register selects
// conversion (0), config (1), Lo_thresh (2) or Hi_thresh (3); registers are written and read
// most significant byte first. A config write in continuous mode (MODE bit 8 clear), or with OS
// set in single-shot mode, converts the selected single-ended input into the conversion
// register. Inputs are set as raw counts.

#include "sim/boards/SimI2cBus.hpp"

#include <array>

namespace sim {

class SimADS1115 final : public SimI2cDevice {
  public:
    SimADS1115() { powerCycle(); }
    void write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> read(std::size_t count) override;
    void powerCycle() override;

    void setInput(int channel, std::int16_t counts) { inputs_.at(static_cast<std::size_t>(channel)) = counts; }
    std::uint16_t config() const { return registers_[1]; }
    std::int16_t conversion() const { return static_cast<std::int16_t>(registers_[0]); }
    // Every value written to the config register, in order.
    const std::vector<std::uint16_t>& configWrites() const { return configWrites_; }

  private:
    void convert();
    std::array<std::uint16_t, 4> registers_{};
    std::array<std::int16_t, 4> inputs_{};
    std::uint8_t pointer_ = 0;
    std::vector<std::uint16_t> configWrites_;
};

}  // namespace sim
