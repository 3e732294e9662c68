#include "hal/i2c/I2cBus.hpp"

#include <fmt/format.h>

namespace hal {

std::string describe(const I2cResult& result, int address) {
    switch (result.status) {
    case I2cStatus::Ok:
        return fmt::format("transfer to {:#x} done", address);
    case I2cStatus::Absent:
        return fmt::format("I2C bus absent ({})", result.error);
    case I2cStatus::NoAnswer:
        return fmt::format("no answer from {:#x}", address);
    case I2cStatus::Error:
        break;
    }
    return fmt::format("transfer to {:#x} failed: {}", address, result.error);
}

}  // namespace hal
