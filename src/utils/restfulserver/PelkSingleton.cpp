#include "utils/restfulserver/PelkSingleton.hpp"

namespace utils {

PelkSingleton::PelkSingleton(framework::Loop& loop, std::vector<init::I2cDevice> devices,
                             std::shared_ptr<hal::I2cBus> bus, std::shared_ptr<hal::GpioLines> gpio,
                             hal::AsyncI2cAccess::Offload offload)
    : loop_(loop),
      devices_(std::move(devices)),
      bus_(std::move(bus)),
      gpio_(std::move(gpio)),
      blocking_(*bus_),
      async_(loop, bus_, offload) {}

std::optional<int> PelkSingleton::parseAddress(std::string_view text) {
    return init::I2cDevice::parseAddress(text);
}

std::optional<std::pair<int, std::string>> PelkSingleton::getI2cDevice(std::string_view address) const {
    const auto wanted = parseAddress(address);
    if (!wanted) return std::nullopt;
    for (const auto& device : devices_) {
        if (parseAddress(device.address) == wanted) return std::pair<int, std::string>{*wanted, device.type};
    }
    return std::nullopt;
}

std::shared_ptr<I2cChipDriver> PelkSingleton::getI2cDeviceInstance(int address) const {
    auto it = instances_.find(address);
    return it == instances_.end() ? nullptr : it->second;
}

void PelkSingleton::setI2cDeviceInstance(int address, std::shared_ptr<I2cChipDriver> instance) {
    instances_[address] = std::move(instance);
}

bool PelkSingleton::getGpioPin(int pin) {
    const hal::GpioResult result = gpio_->get(pin);
    if (!result.ok()) throw hal::GpioError(result.error);
    return result.value;
}

void PelkSingleton::setGpioPin(int pin, bool value) {
    const hal::GpioResult result = gpio_->set(pin, value);
    if (!result.ok()) throw hal::GpioError(result.error);
}

framework::AsyncMutex& PelkSingleton::deviceLock(int address) {
    auto& lock = locks_[address];
    if (!lock) lock = std::make_unique<framework::AsyncMutex>(loop_);
    return *lock;
}

}  // namespace utils
