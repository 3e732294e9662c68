#include "init/ADS1115.hpp"

namespace init {

I2CDeviceKind ADS1115::kind() {
    static const ADS1115 instance;
    return &instance;
}

std::pair<std::string, int> ADS1115::getDeviceInfo() const {
    return {"4-channel 16-bit analogue-to-digital converter", DEFAULT_ADDRESS};
}

I2CDeviceInterface::Presence ADS1115::isPresent(I2cBusAccess& access, int address) const {
    auto data = access.read(address, 0x01, 2);
    if (!data || data->size() != 2) return {false, {}, data ? *data : std::vector<std::uint8_t>{}};
    return {true, "CONFIG=" + std::to_string(((*data)[0] << 8) | (*data)[1]), *data};
}

}  // namespace init
