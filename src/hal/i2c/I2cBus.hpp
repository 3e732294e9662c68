#pragma once
// One I2C bus: combined write/read transfers to 7-bit device addresses. A transfer writes
// `write` (register pointer and data) and then, after a repeated start, reads `readCount`
// bytes; either part may be empty. An implementation runs one transfer at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hal {

enum class I2cStatus {
    Ok,
    // The bus itself does not exist (no adapter device on this machine).
    Absent,
    // No device acknowledged the address, or it stopped acknowledging.
    NoAnswer,
    // Any other failure of the transfer.
    Error,
};

struct I2cResult {
    I2cStatus status = I2cStatus::Ok;
    std::vector<std::uint8_t> data = {};
    std::string error = {};

    bool ok() const { return status == I2cStatus::Ok; }
};

// A failed transfer, raised by the drivers' asynchronous operations.
class I2cError : public std::runtime_error {
  public:
    I2cError(I2cStatus status, const std::string& text) : std::runtime_error(text), status_(status) {}
    I2cStatus status() const { return status_; }

  private:
    I2cStatus status_;
};

// "no answer from 0x50" and the like, for logs and errors.
std::string describe(const I2cResult& result, int address);

class I2cBus {
  public:
    virtual ~I2cBus() = default;
    // Blocking; may be called from any thread, one transfer runs at a time.
    virtual I2cResult transfer(int address, std::span<const std::uint8_t> write,
                               std::size_t readCount) = 0;
};

}  // namespace hal
