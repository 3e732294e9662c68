#pragma once
// I2C device kind MC24AA02E48: EEPROM with a factory-programmed EUI-48 MAC address.

#include "init/I2CDeviceInterface.hpp"

namespace init {

class MC24AA02E48 final : public I2CDeviceInterface {
  public:
    static constexpr int DEFAULT_ADDRESS = 0x50;
    // The one instance that stands for the kind.
    static I2CDeviceKind kind();

    std::string_view name() const override { return "MC24AA02E48"; }
    std::pair<std::string, int> getDeviceInfo() const override;
    Presence isPresent(I2cBusAccess& access, int address) const override;
};

}  // namespace init
