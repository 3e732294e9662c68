/*
 * Sets and reads PWM outputs as whole percentages, each output being described by its own PWM
 * register and a two-bit state in a LEDOUT register shared by four channels. The public methods
 * check their arguments first, then run the private read and write steps inside a try block that
 * clears functional_ on a bus error. After such an error, reset() is what sets the flag again.
 */
#include "utils/i2c/PCA9634Device.hpp"

#include "init/PCA9634.hpp"

#include <stdexcept>
#include <string>

namespace utils {

namespace {

void checkChannel(int channel) {
    if (channel < 0 || channel >= PCA9634Device::CHANNELS)
        throw std::out_of_range("PWM channel " + std::to_string(channel) + " outside 0..7");
}

// Four channels share a LEDOUT register, two bits each: channel 6 is in register 0x0C + 1 = 0x0D,
// at shift 2 * 2 = 4.
std::uint8_t ledOutRegister(int channel) { return static_cast<std::uint8_t>(PCA9634Device::LEDOUT0 + channel / 4); }
int ledOutShift(int channel) { return 2 * (channel % 4); }

}  // namespace

init::I2CDeviceInterface::Presence PCA9634Device::isPresent(init::I2cBusAccess& access, int address) {
    return init::PCA9634::kind()->isPresent(access, address);
}

std::uint8_t PCA9634Device::dutyCycleToRegister(int percent) {
    if (percent < 0 || percent > 100) throw std::out_of_range("duty cycle " + std::to_string(percent) + " outside 0..100");
    // Adding 50 rounds to the nearest step: 1 % gives 306 / 100 = 3 and 50 % gives 128. 100 %
    // would give 256, which does not fit the register, so it is capped at 255.
    const int value = (percent * 256 + 50) / 100;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// Adding 128, half the divisor, rounds to nearest: 3 gives 428 / 256 = 1, and the capped 255 still
// gives 100.
int PCA9634Device::registerToDutyCycle(std::uint8_t value) { return (value * 100 + 128) / 256; }

PCA9634Device::PCA9634Device(hal::AsyncI2cAccess& access, int address) : access_(access), address_(address) {}

boost::asio::awaitable<void> PCA9634Device::reset() {
    functional_ = false;
    std::vector<std::uint8_t> mode1Value{MODE1_AWAKE};
    co_await access_.writeRegister(address_, MODE1, std::move(mode1Value));
    std::vector<std::uint8_t> mode2Value{MODE2_OUTPUTS};
    co_await access_.writeRegister(address_, MODE2, std::move(mode2Value));
    const std::vector<std::uint8_t> mode1 = co_await access_.readRegister(address_, MODE1, 1);
    // Bit 4 of MODE1 is SLEEP. Throwing here leaves functional_ false although both writes went
    // through.
    if ((mode1[0] & 0x10) != 0) throw hal::I2cError(hal::I2cStatus::Error, "PCA9634 stays asleep");
    functional_ = true;
}

boost::asio::awaitable<int> PCA9634Device::readDutyCycle(int channel) {
    const std::vector<std::uint8_t> ledOut = co_await access_.readRegister(address_, ledOutRegister(channel), 1);
    const int state = (ledOut[0] >> ledOutShift(channel)) & 0x3;
    // In the off and on states the PWM register has no influence on the output, so it is not read.
    if (state == LED_OFF) co_return 0;
    if (state == LED_ON) co_return 100;
    const std::vector<std::uint8_t> pwm =
        co_await access_.readRegister(address_, static_cast<std::uint8_t>(PWM0 + channel), 1);
    co_return registerToDutyCycle(pwm[0]);
}

boost::asio::awaitable<void> PCA9634Device::writeDutyCycle(int channel, int percent) {
    const std::uint8_t pwm = dutyCycleToRegister(percent);
    const std::uint8_t state = percent == 0 ? LED_OFF : percent == 100 ? LED_ON : LED_PWM;
    std::vector<std::uint8_t> pwmValue{pwm};
    // The PWM value goes out before the output state, so an output being switched to LED_PWM
    // starts with the new duty cycle and not with an old one.
    co_await access_.writeRegister(address_, static_cast<std::uint8_t>(PWM0 + channel), std::move(pwmValue));
    const std::uint8_t reg = ledOutRegister(channel);
    const std::vector<std::uint8_t> ledOut = co_await access_.readRegister(address_, reg, 1);
    const int shift = ledOutShift(channel);
    // Only this channel's two bits change; the other three channels keep theirs. Channel 6 to
    // LED_PWM with 0x55 read: 0x55 & ~0x30 = 0x45, then | 0x20 = 0x65.
    const std::uint8_t value = static_cast<std::uint8_t>((ledOut[0] & ~(0x3 << shift)) | (state << shift));
    std::vector<std::uint8_t> ledOutValue{value};
    co_await access_.writeRegister(address_, reg, std::move(ledOutValue));
}

boost::asio::awaitable<int> PCA9634Device::getDutyCycle(int channel) {
    checkChannel(channel);
    try {
        int value = co_await readDutyCycle(channel);
        co_return value;
    } catch (const hal::I2cError&) {
        functional_ = false;
        throw;
    }
}

boost::asio::awaitable<bool> PCA9634Device::setAndVerifyDutyCycle(int channel, int percent) {
    checkChannel(channel);
    // Called for its range check alone; a bad percentage throws before anything is sent.
    dutyCycleToRegister(percent);
    try {
        co_await writeDutyCycle(channel, percent);
        const int readBack = co_await readDutyCycle(channel);
        co_return readBack == percent;
    } catch (const hal::I2cError&) {
        functional_ = false;
        throw;
    }
}

}  // namespace utils
