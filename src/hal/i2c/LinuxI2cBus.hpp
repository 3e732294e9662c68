#pragma once
// I2C bus on a Linux adapter device (/dev/i2c-N) with the I2C_RDWR ioctl: one combined
// transfer per call, so the register pointer and the read belong to one bus transaction. The
// device is opened on first use; a missing device gives I2cStatus::Absent.

#include "hal/i2c/I2cBus.hpp"

#include <mutex>
#include <string>

namespace hal {

class LinuxI2cBus final : public I2cBus {
  public:
    explicit LinuxI2cBus(std::string devicePath = "/dev/i2c-1");
    ~LinuxI2cBus() override;
    LinuxI2cBus(const LinuxI2cBus&) = delete;
    LinuxI2cBus& operator=(const LinuxI2cBus&) = delete;

    I2cResult transfer(int address, std::span<const std::uint8_t> write,
                       std::size_t readCount) override;
    const std::string& devicePath() const { return path_; }

  private:
    std::string path_;
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace hal
