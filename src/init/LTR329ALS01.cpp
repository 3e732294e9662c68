/*
 * Tells whether the light sensor answers at an address from one byte read at 0x86.
 */
#include "init/LTR329ALS01.hpp"

namespace init {

I2CDeviceKind LTR329ALS01::kind() {
    static const LTR329ALS01 instance;
    return &instance;
}

std::pair<std::string, int> LTR329ALS01::getDeviceInfo() const {
    return {"ambient light sensor", DEFAULT_ADDRESS};
}

I2CDeviceInterface::Presence LTR329ALS01::isPresent(I2cBusAccess& access, int address) const {
    auto data = access.read(address, 0x86, 1);
    // A failed read and a wrong length both mean absent; bytes that did arrive are still handed
    // back.
    if (!data || data->size() != 1) return {false, {}, data ? *data : std::vector<std::uint8_t>{}};
    // PART_ID: part number 0xA in the upper nibble.
    const bool present = ((*data)[0] >> 4) == 0x0A;
    return {present, "PART_ID=" + std::to_string((*data)[0]), *data};
}

}  // namespace init
