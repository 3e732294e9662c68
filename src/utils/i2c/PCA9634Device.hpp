#pragma once
// Driver of the NXP PCA9634 PWM controller that drives the board's PWM outputs (fans). Duty
// cycles are whole percent, 0..100: 0 switches the output off and 100 fully on (LEDOUT 00 and
// 01); anything between runs the output on its own PWM register (LEDOUT 10) with
// PWMx = round(percent * 256 / 100), the chip's duty cycle being PWMx / 256. Read back gives
// round(PWMx * 100 / 256), so every percent comes back as written. The chip powers up asleep
// (MODE1 SLEEP): a new driver is not functional until reset() woke the oscillator.

#include "utils/i2c/I2cChipDriver.hpp"

#include "hal/i2c/AsyncI2cAccess.hpp"
#include "init/I2CDeviceInterface.hpp"

#include <cstdint>

namespace utils {

class PCA9634Device final : public I2cChipDriver {
  public:
    static constexpr std::uint8_t MODE1 = 0x00, MODE2 = 0x01, PWM0 = 0x02, LEDOUT0 = 0x0C;
    // MODE1 with the oscillator running and ALLCALL answered; MODE2: totem-pole outputs, not
    // inverted, outputs change on STOP (the power-on value).
    static constexpr std::uint8_t MODE1_AWAKE = 0x01, MODE2_OUTPUTS = 0x05;
    static constexpr std::uint8_t LED_OFF = 0b00, LED_ON = 0b01, LED_PWM = 0b10;
    static constexpr int CHANNELS = 8;

    static init::I2CDeviceInterface::Presence isPresent(init::I2cBusAccess& access, int address);
    static std::uint8_t dutyCycleToRegister(int percent);
    static int registerToDutyCycle(std::uint8_t value);

    PCA9634Device(hal::AsyncI2cAccess& access, int address);

    bool isFunctional() const override { return functional_; }
    int address() const override { return address_; }
    // MODE1 and MODE2 written; outputs keep their settings.
    boost::asio::awaitable<void> reset() override;
    // std::out_of_range for a channel outside 0..7.
    boost::asio::awaitable<int> getDutyCycle(int channel);
    // Writes the duty cycle and reads it back; true when the chip holds it. std::out_of_range
    // for a channel outside 0..7 or a duty cycle outside 0..100.
    boost::asio::awaitable<bool> setAndVerifyDutyCycle(int channel, int percent);

  private:
    boost::asio::awaitable<int> readDutyCycle(int channel);
    boost::asio::awaitable<void> writeDutyCycle(int channel, int percent);

    hal::AsyncI2cAccess& access_;
    int address_;
    bool functional_ = false;
};

}  // namespace utils
