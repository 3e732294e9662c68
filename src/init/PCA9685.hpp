#pragma once
// I2C device kind PCA9685: 16-channel PWM controller.

#include "init/I2CDeviceInterface.hpp"

namespace init {

class PCA9685 final : public I2CDeviceInterface {
  public:
    static constexpr int DEFAULT_ADDRESS = 0x40;
    // The one instance that stands for the kind.
    static I2CDeviceKind kind();

    std::string_view name() const override { return "PCA9685"; }
    std::pair<std::string, int> getDeviceInfo() const override;
    Presence isPresent(I2cBusAccess& access, int address) const override;
};

}  // namespace init
