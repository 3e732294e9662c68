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
    // The chip has no identity register: its fixed ones stand for it. ALLCALLADR keeps its
    // power-on 0xE0 (nothing here reprograms it) and PRE_SCALE never reads below 3.
    auto mode = access.read(address, 0x00, 1);
    if (!mode || mode->size() != 1) return {false, {}, mode ? *mode : std::vector<std::uint8_t>{}};
    auto allCall = access.read(address, 0x05, 1);
    auto prescale = access.read(address, 0xFE, 1);
    if (!allCall || allCall->size() != 1 || !prescale || prescale->size() != 1)
        return {false, "no register file of a PCA9685", *mode};
    const bool identified = (*allCall)[0] == 0xE0 && (*prescale)[0] >= 3;
    return {identified,
            "MODE1=" + std::to_string((*mode)[0]) + " ALLCALLADR=" + std::to_string((*allCall)[0]) +
                " PRE_SCALE=" + std::to_string((*prescale)[0]),
            *mode};
}

}  // namespace init
