/*
 * Converts percentages to and from the four on/off count registers of a channel and moves these
 * four in one transfer. That relies on the register auto-increment that reset() switches on, so
 * reset() has to succeed before the duty cycle methods are used. They use transfer(), which hands
 * back a result, so they check it, clear functional_ and throw hal::I2cError themselves.
 */
#include "utils/i2c/PCA9685Device.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace utils {

namespace {

std::uint8_t channelRegister(int channel) {
    if (channel < 0 || channel >= PCA9685Device::CHANNELS)
        throw std::out_of_range("PWM channel " + std::to_string(channel) + " outside 0..15");
    // Four registers per channel: channel 15 starts at 0x06 + 60 = 0x42.
    return static_cast<std::uint8_t>(PCA9685Device::LED0_ON_L + 4 * channel);
}

}  // namespace

std::uint8_t PCA9685Device::prescaleFor(double frequencyHz) {
    // 50 Hz gives 25e6 / 204800 = 122.07, rounded to 122, so the prescaler is 121.
    const double value = std::round(OSCILLATOR_HZ / (4096.0 * frequencyHz)) - 1.0;
    // Written as a negated comparison so that NaN also ends here; the cast below would be
    // undefined for it.
    if (!(value >= 3.0)) return 3;
    return static_cast<std::uint8_t>(value > 255.0 ? 255.0 : value);
}

std::array<std::uint8_t, 4> PCA9685Device::channelRegisters(int percent) {
    if (percent < 0 || percent > 100)
        throw std::out_of_range("duty cycle " + std::to_string(percent) + " outside 0..100");
    if (percent == 0) return {0, 0, 0, FULL};
    if (percent == 100) return {0, FULL, 0, 0};
    // 50 % gives 2048 = 0x0800, stored as 0x00 and 0x08. The largest value, 4055 for 99 %, is
    // 0x0FD7, so the high byte never touches the FULL bit.
    const int off = (percent * 4096 + 50) / 100;
    return {0, 0, static_cast<std::uint8_t>(off & 0xFF), static_cast<std::uint8_t>(off >> 8)};
}

int PCA9685Device::dutyCycleOf(const std::array<std::uint8_t, 4>& r) {
    // Full-off is tested first because it wins over full-on in the chip when both bits are set.
    if ((r[3] & FULL) != 0) return 0;
    if ((r[1] & FULL) != 0) return 100;
    const int on = r[0] | ((r[1] & 0x0F) << 8);
    const int off = r[2] | ((r[3] & 0x0F) << 8);
    // Adding 4096 before the modulo handles a pulse that wraps past the end of the period: on at
    // 3072 and off at 1024 is 2048 counts, which gives 50.
    return (((off - on + 4096) % 4096) * 100 + 2048) / 4096;
}

PCA9685Device::PCA9685Device(hal::AsyncI2cAccess& access, int address, double frequencyHz)
    : access_(access), address_(address), frequencyHz_(frequencyHz) {}

boost::asio::awaitable<void> PCA9685Device::reset() {
    functional_ = false;
    // Named values: an initializer list in a coroutine's call trips GCC 12.
    std::vector<std::uint8_t> asleep{MODE1_SLEEP | MODE1_AI | MODE1_ALLCALL};
    // This write must stay ahead of the PRE_SCALE write, which the chip ignores while its
    // oscillator runs.
    co_await access_.writeRegister(address_, MODE1, std::move(asleep));
    std::vector<std::uint8_t> prescale{prescaleFor(frequencyHz_)};
    co_await access_.writeRegister(address_, PRE_SCALE, std::move(prescale));
    std::vector<std::uint8_t> awake{MODE1_AI | MODE1_ALLCALL};
    co_await access_.writeRegister(address_, MODE1, std::move(awake));
    std::vector<std::uint8_t> outputs{MODE2_OUTDRV};
    co_await access_.writeRegister(address_, MODE2, std::move(outputs));
    // Reached only when no write threw, so a reset that breaks off halfway leaves the driver not
    // functional.
    functional_ = true;
}

boost::asio::awaitable<void> PCA9685Device::setDutyCycle(int channel, int percent) {
    const std::uint8_t reg = channelRegister(channel);
    const auto values = channelRegisters(percent);
    // Sized once: an insert after a one-byte start draws a false bounds warning from GCC 12 at -O3.
    std::vector<std::uint8_t> data(1 + values.size());
    // The register pointer leads and the four values follow; without auto-increment they would not
    // spread over the four registers.
    data[0] = reg;
    std::copy(values.begin(), values.end(), data.begin() + 1);
    const hal::I2cResult result = co_await access_.transfer(address_, std::move(data), 0);
    if (!result.ok()) {
        functional_ = false;
        throw hal::I2cError(result.status, hal::describe(result, address_));
    }
}

boost::asio::awaitable<int> PCA9685Device::getDutyCycle(int channel) {
    std::vector<std::uint8_t> pointer{channelRegister(channel)};
    const hal::I2cResult result = co_await access_.transfer(address_, std::move(pointer), 4);
    // A short answer counts as a failure even if the transfer itself was ok. It is reported as
    // I2cStatus::Error, since its own status would claim success.
    if (!result.ok() || result.data.size() != 4) {
        functional_ = false;
        throw hal::I2cError(result.ok() ? hal::I2cStatus::Error : result.status,
                            hal::describe(result, address_));
    }
    std::array<std::uint8_t, 4> registers{};
    std::copy(result.data.begin(), result.data.end(), registers.begin());
    co_return dutyCycleOf(registers);
}

}  // namespace utils
