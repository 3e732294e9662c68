/*
 * Drives the LEDs through one private write(), which adds the control byte and records in
 * functional_ whether the transfer succeeded. No bus error is thrown from here, so multi-step
 * operations look at that flag between steps.
 */
#include "utils/i2c/PCA9955B.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace utils {

namespace {

std::uint8_t level(int value) {
    // Colour components are clamped, not rejected: 300 becomes 255 and -5 becomes 0.
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

PCA9955B::PCA9955B(hal::AsyncI2cAccess& access, int address) : access_(access), address_(address) {}

boost::asio::awaitable<void> PCA9955B::write(std::uint8_t reg, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size() + 1);
    // The flag is needed only when several registers follow: fifteen values from PWM0 go out
    // behind 0x88.
    bytes.push_back(data.size() > 1 ? static_cast<std::uint8_t>(reg | AUTO_INCREMENT) : reg);
    bytes.insert(bytes.end(), data.begin(), data.end());
    auto transfer = access_.transfer(address_, std::move(bytes), 0);
    const hal::I2cResult result = co_await std::move(transfer);
    functional_ = result.ok();
}

boost::asio::awaitable<void> PCA9955B::setMode1Register(std::uint8_t value) {
    auto mode = write(MODE1, {value});
    co_await std::move(mode);
    // Four registers cover the sixteen outputs. The loop stops at the first failure, MODE1
    // included, because a later successful write would set functional_ again and hide it.
    for (std::uint8_t reg = LEDOUT0; reg < LEDOUT0 + 4 && functional_; ++reg) {
        auto ledOut = write(reg, {LEDOUT_ALL_PWM});
        co_await std::move(ledOut);
    }
}

boost::asio::awaitable<void> PCA9955B::setBrightness(std::uint8_t value) {
    auto brightness = write(IREFALL, {value});
    co_await std::move(brightness);
}

boost::asio::awaitable<void> PCA9955B::setLedRgb(int position, Color rgb) {
    if (position < 0 || position >= LEDS)
        throw std::out_of_range("LED position " + std::to_string(position) + " outside 0..4");
    // LED 2 starts at 0x08 + 6 = 0x0E, so its three values travel in one transfer.
    auto pwm = write(static_cast<std::uint8_t>(PWM0 + 3 * position), {level(rgb[0]), level(rgb[1]), level(rgb[2])});
    co_await std::move(pwm);
}

boost::asio::awaitable<void> PCA9955B::setAllLedRgb(Color rgb) {
    std::vector<std::uint8_t> channels;
    channels.reserve(3 * LEDS);
    for (int led = 0; led < LEDS; ++led) {
        channels.push_back(level(rgb[0]));
        channels.push_back(level(rgb[1]));
        channels.push_back(level(rgb[2]));
    }
    auto pwm = write(PWM0, std::move(channels));
    co_await std::move(pwm);
}

}  // namespace utils
