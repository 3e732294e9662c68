#pragma once
// Driver of the NXP PCA9685 16-channel PWM controller. Duty cycles are whole percent, 0..100:
// 0 and 100 use the channel's full-off and full-on bits; anything between switches on at count
// 0 and off at round(percent * 4096 / 100) of the 4096-count period. reset() programs the
// period's prescaler (only possible while the oscillator sleeps), then wakes the chip with
// register auto-increment and totem-pole outputs.

#include "utils/i2c/I2cChipDriver.hpp"

#include "hal/i2c/AsyncI2cAccess.hpp"

#include <array>
#include <cstdint>

namespace utils {

class PCA9685Device final : public I2cChipDriver {
  public:
    static constexpr std::uint8_t MODE1 = 0x00, MODE2 = 0x01, LED0_ON_L = 0x06, PRE_SCALE = 0xFE;
    static constexpr std::uint8_t MODE1_SLEEP = 0x10, MODE1_AI = 0x20, MODE1_ALLCALL = 0x01,
                                  MODE2_OUTDRV = 0x04;
    static constexpr std::uint8_t FULL = 0x10;  // bit 4 of LEDn_ON_H / LEDn_OFF_H
    static constexpr int CHANNELS = 16;
    static constexpr double OSCILLATOR_HZ = 25e6;

    // PRE_SCALE for an output frequency: round(25 MHz / (4096 * f)) - 1, within the chip's 3..255.
    static std::uint8_t prescaleFor(double frequencyHz);
    // LEDn_ON_L, LEDn_ON_H, LEDn_OFF_L, LEDn_OFF_H of a duty cycle; std::out_of_range outside
    // 0..100.
    static std::array<std::uint8_t, 4> channelRegisters(int percent);
    static int dutyCycleOf(const std::array<std::uint8_t, 4>& registers);

    PCA9685Device(hal::AsyncI2cAccess& access, int address, double frequencyHz);

    bool isFunctional() const override { return functional_; }
    int address() const override { return address_; }
    boost::asio::awaitable<void> reset() override;
    // std::out_of_range for a channel outside 0..15 or a duty cycle outside 0..100.
    boost::asio::awaitable<void> setDutyCycle(int channel, int percent);
    boost::asio::awaitable<int> getDutyCycle(int channel);

  private:
    hal::AsyncI2cAccess& access_;
    int address_;
    double frequencyHz_;
    bool functional_ = false;
};

}  // namespace utils
