/*
 * One six-byte read does all the work: reset() is readEui48() with the address dropped, and
 * functional_ follows the outcome of the latest read.
 */
#include "utils/i2c/MC24AA02E48Device.hpp"

#include "init/MC24AA02E48.hpp"

namespace utils {

init::I2CDeviceInterface::Presence MC24AA02E48Device::isPresent(init::I2cBusAccess& access, int address) {
    return init::MC24AA02E48::kind()->isPresent(access, address);
}

MC24AA02E48Device::MC24AA02E48Device(hal::AsyncI2cAccess& access, int address)
    : access_(access), address_(address) {}

boost::asio::awaitable<std::array<std::uint8_t, 6>> MC24AA02E48Device::readEui48() {
    try {
        const std::vector<std::uint8_t> data = co_await access_.readRegister(address_, EUI48_ADDRESS, 6);
        std::array<std::uint8_t, 6> eui{};
        for (std::size_t i = 0; i < eui.size(); ++i) eui[i] = data[i];
        // A successful read alone makes the driver functional again, with no reset() needed in
        // between.
        functional_ = true;
        co_return eui;
    } catch (const hal::I2cError&) {
        functional_ = false;
        throw;
    }
}

boost::asio::awaitable<void> MC24AA02E48Device::reset() {
    // A chip that does not answer surfaces here as the hal::I2cError that readEui48() rethrows.
    std::array<std::uint8_t, 6> eui = co_await readEui48();
    (void)eui;
}

}  // namespace utils
