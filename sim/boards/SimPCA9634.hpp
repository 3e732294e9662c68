#pragma once
// Register model of the NXP PCA9634 8-channel PWM LED controller: registers 0x00 (MODE1) to
// 0x11 (ALLCALLADR), the control byte's auto-increment flags (bits 7..5) and their four
// increment ranges, MODE1's read-only AI bits, power-on values (MODE1 0x91: oscillator off).

#include "sim/boards/SimI2cBus.hpp"

#include <array>

namespace sim {

class SimPCA9634 final : public SimI2cDevice {
  public:
    static constexpr std::uint8_t MODE1 = 0x00, MODE2 = 0x01, PWM0 = 0x02, GRPPWM = 0x0A,
                                  GRPFREQ = 0x0B, LEDOUT0 = 0x0C, LEDOUT1 = 0x0D, ALLCALLADR = 0x11;
    static constexpr std::size_t REGISTERS = 0x12;

    SimPCA9634() { powerCycle(); }
    void write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> read(std::size_t count) override;
    void powerCycle() override;

    std::uint8_t reg(std::uint8_t address) const { return registers_.at(address); }
    void setReg(std::uint8_t address, std::uint8_t value) { registers_.at(address) = value; }
    // The output state of LED `n` (0..7) from LEDOUT0/1: 0 off, 1 on, 2 PWM, 3 PWM and group.
    int ledState(int n) const;

  private:
    void advance();
    std::array<std::uint8_t, REGISTERS> registers_{};
    std::uint8_t pointer_ = 0;
    std::uint8_t autoIncrement_ = 0;
};

}  // namespace sim
