#pragma once
// I2C device kind PCA9634: 8-channel PWM controller driving the board PWM outputs.

#include "init/I2CDeviceInterface.hpp"

namespace init {

class PCA9634 final : public I2CDeviceInterface {
  public:
    static constexpr int DEFAULT_ADDRESS = 0x60;
    // The one instance that stands for the kind.
    static I2CDeviceKind kind();

    std::string_view name() const override { return "PCA9634"; }
    std::pair<std::string, int> getDeviceInfo() const override;
    Presence isPresent(I2cBusAccess& access, int address) const override;
};

}  // namespace init
