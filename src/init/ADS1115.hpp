#pragma once
// I2C device kind ADS1115: 4-channel 16-bit analogue-to-digital converter.

#include "init/I2CDeviceInterface.hpp"

namespace init {

class ADS1115 final : public I2CDeviceInterface {
  public:
    static constexpr int DEFAULT_ADDRESS = 0x48;
    // The one instance that stands for the kind.
    static I2CDeviceKind kind();

    std::string_view name() const override { return "ADS1115"; }
    std::pair<std::string, int> getDeviceInfo() const override;
    Presence isPresent(I2cBusAccess& access, int address) const override;
};

}  // namespace init
