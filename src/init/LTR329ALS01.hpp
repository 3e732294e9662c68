#pragma once
// I2C device kind LTR329ALS01: ambient light sensor.

#include "init/I2CDeviceInterface.hpp"

namespace init {

class LTR329ALS01 final : public I2CDeviceInterface {
  public:
    static constexpr int DEFAULT_ADDRESS = 0x29;
    // The one instance that stands for the kind.
    static I2CDeviceKind kind();

    std::string_view name() const override { return "LTR329ALS01"; }
    std::pair<std::string, int> getDeviceInfo() const override;
    Presence isPresent(I2cBusAccess& access, int address) const override;
};

}  // namespace init
