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
    // The chip has no identity register: its fixed ones stand for it. ALLCALLADR keeps its
    // power-on 0xE0 (nothing here reprograms it); MODE2's two top bits are reserved, read 0.
    auto mode = access.read(address, 0x00, 1);
    if (!mode || mode->size() != 1) return {false, {}, mode ? *mode : std::vector<std::uint8_t>{}};
    auto mode2 = access.read(address, 0x01, 1);
    auto allCall = access.read(address, 0x11, 1);
    if (!mode2 || mode2->size() != 1 || !allCall || allCall->size() != 1)
        return {false, "no register file of a PCA9634", *mode};
    const bool identified = (*allCall)[0] == 0xE0 && ((*mode2)[0] & 0xC0) == 0;
    return {identified,
            "MODE1=" + std::to_string((*mode)[0]) + " MODE2=" + std::to_string((*mode2)[0]) +
                " ALLCALLADR=" + std::to_string((*allCall)[0]),
            *mode};
}

}  // namespace init
