#include "init/PCA9685.hpp"

namespace init {

I2CDeviceKind PCA9685::kind() {
    static const PCA9685 instance;
    return &instance;
}

std::pair<std::string, int> PCA9685::getDeviceInfo() const {
    return {"16-channel PWM controller", DEFAULT_ADDRESS};
}

I2CDeviceInterface::Presence PCA9685::isPresent(I2cBusAccess& access, int address) const {
    auto data = access.read(address, 0x00, 1);
    if (!data || data->size() != 1) return {false, {}, data ? *data : std::vector<std::uint8_t>{}};
    return {true, "MODE1=" + std::to_string((*data)[0]), *data};
}

}  // namespace init
