#include "init/I2cDevice.hpp"

#include <fmt/format.h>

namespace init {

std::string I2cDevice::addressText(int address) {
    return fmt::format("0x{:x}", address);
}

}  // namespace init
