#include "init/PCA9634.hpp"

namespace init {

I2CDeviceKind PCA9634::kind() {
    static const PCA9634 instance;
    return &instance;
}

std::pair<std::string, int> PCA9634::getDeviceInfo() const {
    return {"8-channel PWM controller driving the board PWM outputs", DEFAULT_ADDRESS};
}

I2CDeviceInterface::Presence PCA9634::isPresent(I2cBusAccess& access, int address) const {
    auto data = access.read(address, 0x00, 1);
    if (!data || data->size() != 1) return {false, {}, data ? *data : std::vector<std::uint8_t>{}};
    return {true, "MODE1=" + std::to_string((*data)[0]), *data};
}

}  // namespace init
