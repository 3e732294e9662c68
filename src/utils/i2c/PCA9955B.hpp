#pragma once
// Driver of the NXP PCA9955B 16-channel constant-current LED driver as an LED panel module: five
// RGB LEDs, LED p on channels 3p (red), 3p + 1 (green) and 3p + 2 (blue); channel 15 is unused.
// Colours are the channels' PWM registers (0..255); the brightness is the output current
// reference of all channels (IREFALL). A write to several registers uses the control byte's
// auto-increment flag.
//
// A failed transfer is never raised: it leaves the driver not functional until the next
// transfer succeeds, so the caller tells a silent module by isFunctional().

#include "hal/i2c/AsyncI2cAccess.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace utils {

class PCA9955B {
  public:
    static constexpr std::uint8_t MODE1 = 0x00, MODE2 = 0x01, LEDOUT0 = 0x02, PWM0 = 0x08,
                                  IREF0 = 0x18, PWMALL = 0x44, IREFALL = 0x45;
    static constexpr std::uint8_t AUTO_INCREMENT = 0x80;
    // LEDOUTx: every channel on its own PWM register.
    static constexpr std::uint8_t LEDOUT_ALL_PWM = 0xAA;
    static constexpr int LEDS = 5;
    static constexpr int CHANNELS = 16;

    using Color = std::array<int, 3>;

    PCA9955B(hal::AsyncI2cAccess& access, int address);

    int slaveAddress() const { return address_; }
    // True while the chip acknowledged the last transfer.
    bool isFunctional() const { return functional_; }

    // MODE1, then every output to PWM control.
    boost::asio::awaitable<void> setMode1Register(std::uint8_t value);
    boost::asio::awaitable<void> setBrightness(std::uint8_t value);
    // LED `position` (0..4; std::out_of_range otherwise) in `rgb`.
    boost::asio::awaitable<void> setLedRgb(int position, Color rgb);
    // All five LEDs in `rgb`.
    boost::asio::awaitable<void> setAllLedRgb(Color rgb);

  private:
    boost::asio::awaitable<void> write(std::uint8_t reg, std::vector<std::uint8_t> data);

    hal::AsyncI2cAccess& access_;
    int address_;
    bool functional_ = true;
};

}  // namespace utils
