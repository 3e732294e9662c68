#pragma once
// The process's board object for the I2C device service: the I2C devices that the hardware
// initializer found, the bus access of the drivers (blocking for presence probes, asynchronous
// for everything else), one driver instance per numeric address, a lock per address, and the
// GPIO lines. One object per process, built by whoever serves the routes; it is no global.

#include "utils/i2c/BlockingI2cAccess.hpp"
#include "utils/i2c/I2cChipDriver.hpp"

#include "framework/async/AsyncMutex.hpp"
#include "hal/gpio/GpioLines.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "init/I2cDevice.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class Loop;
}

namespace utils {

class PelkSingleton {
  public:
    PelkSingleton(framework::Loop& loop, std::vector<init::I2cDevice> devices, std::shared_ptr<hal::I2cBus> bus,
                  std::shared_ptr<hal::GpioLines> gpio, hal::AsyncI2cAccess::Offload offload);
    PelkSingleton(const PelkSingleton&) = delete;
    PelkSingleton& operator=(const PelkSingleton&) = delete;

    const std::vector<init::I2cDevice>& getI2cDevices() const { return devices_; }
    // The device at `address` ("0x1A", "0x50", "26"): addresses compare as numbers, so "0x0B"
    // finds the device listed as "0xb". None for an address that is no number or not listed.
    std::optional<std::pair<int, std::string>> getI2cDevice(std::string_view address) const;

    init::I2cBusAccess& getBlockingI2cAccess() { return blocking_; }
    hal::AsyncI2cAccess& getAsyncI2cAccess() { return async_; }

    std::shared_ptr<I2cChipDriver> getI2cDeviceInstance(int address) const;
    void setI2cDeviceInstance(int address, std::shared_ptr<I2cChipDriver> instance);

    // hal::GpioError when the line cannot be read or driven.
    bool getGpioPin(int pin);
    void setGpioPin(int pin, bool value);

    // Serialises the work of the routes on one device.
    framework::AsyncMutex& deviceLock(int address);

    // The number of an address text: "0x" and hexadecimal digits, or decimal digits.
    static std::optional<int> parseAddress(std::string_view text);

  private:
    framework::Loop& loop_;
    std::vector<init::I2cDevice> devices_;
    std::shared_ptr<hal::I2cBus> bus_;
    std::shared_ptr<hal::GpioLines> gpio_;
    BlockingI2cAccess blocking_;
    hal::AsyncI2cAccess async_;
    std::map<int, std::shared_ptr<I2cChipDriver>> instances_;
    std::map<int, std::unique_ptr<framework::AsyncMutex>> locks_;
};

}  // namespace utils
