#pragma once
// The blocking register access of the presence probes (init::I2cBusAccess) over an I2C bus:
// a register pointer write and the read in one combined transfer, on the calling thread.

#include "hal/i2c/I2cBus.hpp"
#include "init/I2CDeviceInterface.hpp"

namespace utils {

class BlockingI2cAccess final : public init::I2cBusAccess {
  public:
    explicit BlockingI2cAccess(hal::I2cBus& bus) : bus_(bus) {}
    std::optional<std::vector<std::uint8_t>> read(int address, std::uint8_t reg, std::size_t count) override {
        const std::uint8_t pointer[] = {reg};
        hal::I2cResult result = bus_.transfer(address, pointer, count);
        if (!result.ok()) return std::nullopt;
        return std::move(result.data);
    }

  private:
    hal::I2cBus& bus_;
};

}  // namespace utils
