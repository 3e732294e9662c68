#pragma once
// Register model of the NXP PCA9955B 16-channel LED driver as an LED panel module (five RGB
// LEDs, LED p on channels 3p..3p+2): registers 0x00 (MODE1) to 0x49 (EFLAG3), the control
// byte's auto-increment flag (bit 7) within the range MODE1's AI bits choose, PWMALL and
// IREFALL writing every channel's register, power-on values (MODE1 0x89, MODE2 0x05, outputs
// off).

#include "sim/boards/SimI2cBus.hpp"

#include <array>

namespace sim {

class SimPCA9955B final : public SimI2cDevice {
  public:
    static constexpr std::uint8_t MODE1 = 0x00, MODE2 = 0x01, LEDOUT0 = 0x02, PWM0 = 0x08,
                                  IREF0 = 0x18, PWMALL = 0x44, IREFALL = 0x45;
    static constexpr std::size_t REGISTERS = 0x4A;
    using Color = std::array<int, 3>;

    SimPCA9955B() { powerCycle(); }
    void write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> read(std::size_t count) override;
    void powerCycle() override;

    std::uint8_t reg(std::uint8_t address) const { return registers_.at(address); }
    // What a channel puts out (0..255): off, fully on, or its PWM register.
    int channelOutput(int channel) const;
    // The colour LED `led` (0..4) shows.
    Color ledColor(int led) const;
    // Output current reference of channel 0 (the driver sets all alike).
    int brightness() const { return registers_[IREF0]; }

  private:
    void store(std::uint8_t value);
    void advance();
    std::array<std::uint8_t, REGISTERS> registers_{};
    std::uint8_t pointer_ = 0;
    bool autoIncrement_ = false;
};

}  // namespace sim
