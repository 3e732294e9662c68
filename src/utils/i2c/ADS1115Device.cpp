/*
 * Each operation here is a single register write or read through the shared access. A
 * hal::I2cError on the way clears functional_ before it is rethrown, and a completed reset() is
 * what sets it again. startAdc() remembers its channel so that stopAdc() can rebuild the same word
 * with the single-shot bit added.
 */
#include "utils/i2c/ADS1115Device.hpp"

#include "init/ADS1115.hpp"

#include <stdexcept>
#include <string>

namespace utils {

init::I2CDeviceInterface::Presence ADS1115Device::isPresent(init::I2cBusAccess& access, int address) {
    return init::ADS1115::kind()->isPresent(access, address);
}

std::uint16_t ADS1115Device::continuousConfig(int channel) {
    // The check has to precede the shift: 4 << 12 is 0x4000, the bit MUX_AIN0_GND already sets, so
    // channel 4 would silently select channel 0.
    if (channel < 0 || channel >= CHANNELS)
        throw std::out_of_range("converter channel " + std::to_string(channel) + " outside 0..3");
    // Channel 2 gives 0x4000 | 0x2000 | 0x0200 | 0x0080 | 0x0003 = 0x6283; leaving
    // MODE_SINGLE_SHOT clear is what makes the conversions continuous.
    return static_cast<std::uint16_t>(MUX_AIN0_GND | (channel << 12) | PGA_4_096V | DR_128SPS | COMP_DISABLE);
}

ADS1115Device::ADS1115Device(hal::AsyncI2cAccess& access, int address) : access_(access), address_(address) {}

boost::asio::awaitable<void> ADS1115Device::writeConfig(std::uint16_t config) {
    try {
        std::vector<std::uint8_t> value{static_cast<std::uint8_t>(config >> 8), static_cast<std::uint8_t>(config & 0xff)};
        co_await access_.writeRegister(address_, CONFIG, std::move(value));
    } catch (const hal::I2cError&) {
        functional_ = false;
        throw;
    }
}

boost::asio::awaitable<void> ADS1115Device::reset() {
    functional_ = false;
    co_await writeConfig(POWER_DOWN);
    functional_ = true;
}

boost::asio::awaitable<void> ADS1115Device::startAdc(int channel) {
    const std::uint16_t config = continuousConfig(channel);
    // Stored only after continuousConfig() accepted the channel, so a rejected one leaves the
    // earlier channel for stopAdc().
    channel_ = channel;
    co_await writeConfig(config);
}

boost::asio::awaitable<void> ADS1115Device::stopAdc() {
    co_await writeConfig(static_cast<std::uint16_t>(continuousConfig(channel_) | MODE_SINGLE_SHOT));
}

boost::asio::awaitable<std::int16_t> ADS1115Device::getLastResult() {
    try {
        const std::vector<std::uint8_t> data = co_await access_.readRegister(address_, CONVERSION, 2);
        // The high byte comes first, and the last cast restores the sign: 0xFF, 0x38 becomes
        // 0xFF38, which is -200.
        co_return static_cast<std::int16_t>(static_cast<std::uint16_t>((data[0] << 8) | data[1]));
    } catch (const hal::I2cError&) {
        functional_ = false;
        throw;
    }
}

}  // namespace utils
