#pragma once
// Driver of the Microchip 24AA02E48 EEPROM whose write-protected upper half holds the
// factory-programmed EUI-48 node address at 0xFA..0xFF. The presence probe reads those six
// bytes; mac2str writes them as "aa:bb:cc:dd:ee:ff".

#include "utils/i2c/I2cChipDriver.hpp"

#include "hal/i2c/AsyncI2cAccess.hpp"
#include "init/I2CDeviceInterface.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace utils {

class MC24AA02E48Device final : public I2cChipDriver {
  public:
    static constexpr int MAIN_EEPROM_ADDRESS = 0x50;
    static constexpr std::uint8_t EUI48_ADDRESS = 0xFA;

    static init::I2CDeviceInterface::Presence isPresent(init::I2cBusAccess& access, int address);
    static std::string mac2str(const std::vector<std::uint8_t>& raw) { return init::mac2str(raw); }

    MC24AA02E48Device(hal::AsyncI2cAccess& access, int address);

    bool isFunctional() const override { return functional_; }
    int address() const override { return address_; }
    // Reads the node address once to see the chip answer.
    boost::asio::awaitable<void> reset() override;
    boost::asio::awaitable<std::array<std::uint8_t, 6>> readEui48();

  private:
    hal::AsyncI2cAccess& access_;
    int address_;
    bool functional_ = true;
};

}  // namespace utils
