#pragma once
// Driver of the TI ADS1115 16-bit converter on the board. A read-out per channel: startAdc()
// runs continuous conversions of the single-ended input AINn against GND (MUX 100 + n,
// PGA +-4.096 V, 128 samples/s, comparator off), stopAdc() returns the chip to single-shot
// power-down, getLastResult() reads the conversion register: the last result, a signed count
// (125 uV per count at this range).

#include "utils/i2c/I2cChipDriver.hpp"

#include "hal/i2c/AsyncI2cAccess.hpp"
#include "init/I2CDeviceInterface.hpp"

#include <cstdint>

namespace utils {

class ADS1115Device final : public I2cChipDriver {
  public:
    static constexpr std::uint8_t CONVERSION = 0x00, CONFIG = 0x01;
    static constexpr std::uint16_t OS_START = 0x8000, MUX_AIN0_GND = 0x4000, PGA_4_096V = 0x0200,
                                   MODE_SINGLE_SHOT = 0x0100, DR_128SPS = 0x0080, COMP_DISABLE = 0x0003;
    // The power-on configuration without a conversion start.
    static constexpr std::uint16_t POWER_DOWN = 0x0583;
    static constexpr int CHANNELS = 4;

    static init::I2CDeviceInterface::Presence isPresent(init::I2cBusAccess& access, int address);
    // The configuration word of continuous conversions on `channel` (0..3).
    static std::uint16_t continuousConfig(int channel);

    ADS1115Device(hal::AsyncI2cAccess& access, int address);

    bool isFunctional() const override { return functional_; }
    int address() const override { return address_; }
    // Writes the power-down configuration.
    boost::asio::awaitable<void> reset() override;
    // std::out_of_range for a channel outside 0..3.
    boost::asio::awaitable<void> startAdc(int channel);
    boost::asio::awaitable<void> stopAdc();
    boost::asio::awaitable<std::int16_t> getLastResult();

  private:
    boost::asio::awaitable<void> writeConfig(std::uint16_t config);

    hal::AsyncI2cAccess& access_;
    int address_;
    int channel_ = 0;
    bool functional_ = true;
};

}  // namespace utils
