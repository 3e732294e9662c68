#include "hal/i2c/LinuxI2cBus.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace hal {

LinuxI2cBus::LinuxI2cBus(std::string devicePath) : path_(std::move(devicePath)) {}

LinuxI2cBus::~LinuxI2cBus() {
    if (fd_ >= 0) ::close(fd_);
}

I2cResult LinuxI2cBus::transfer(int address, std::span<const std::uint8_t> write,
                                std::size_t readCount) {
    if (address < 0 || address > 0x7f) return {I2cStatus::Error, {}, "address out of range"};
    if (write.size() > 0xffff || readCount > 0xffff) return {I2cStatus::Error, {}, "transfer too long"};
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            const I2cStatus status =
                (error == ENOENT || error == ENODEV || error == ENXIO) ? I2cStatus::Absent : I2cStatus::Error;
            return {status, {}, path_ + ": " + std::strerror(error)};
        }
    }
    std::vector<std::uint8_t> out(write.begin(), write.end());
    std::vector<std::uint8_t> in(readCount);
    i2c_msg messages[2] = {};
    __u32 count = 0;
    if (!out.empty()) {
        messages[count++] = i2c_msg{static_cast<__u16>(address), 0, static_cast<__u16>(out.size()), out.data()};
    }
    if (readCount > 0) {
        messages[count++] =
            i2c_msg{static_cast<__u16>(address), I2C_M_RD, static_cast<__u16>(in.size()), in.data()};
    }
    if (count == 0) {
        // A bare address probe: a zero-length write.
        messages[count++] = i2c_msg{static_cast<__u16>(address), 0, 0, out.data()};
    }
    i2c_rdwr_ioctl_data data{messages, count};
    if (::ioctl(fd_, I2C_RDWR, &data) < 0) {
        const int error = errno;
        const I2cStatus status = (error == ENXIO || error == EREMOTEIO || error == EIO || error == ETIMEDOUT)
                                     ? I2cStatus::NoAnswer
                                     : I2cStatus::Error;
        return {status, {}, std::strerror(error)};
    }
    return {I2cStatus::Ok, std::move(in), {}};
}

}  // namespace hal
