/*
 * Detects the EEPROM by reading six bytes at 0xFA and reports them as its MAC text.
 */
#include "init/MC24AA02E48.hpp"

namespace init {

I2CDeviceKind MC24AA02E48::kind() {
    static const MC24AA02E48 instance;
    return &instance;
}

std::pair<std::string, int> MC24AA02E48::getDeviceInfo() const {
    return {"EEPROM with a factory-programmed EUI-48 MAC address", DEFAULT_ADDRESS};
}

I2CDeviceInterface::Presence MC24AA02E48::isPresent(I2cBusAccess& access, int address) const {
    auto data = access.read(address, 0xFA, 6);
    // mac2str runs only on exactly six bytes; any other answer means absent.
    if (!data || data->size() != 6) return {false, {}, data ? *data : std::vector<std::uint8_t>{}};
    std::string mac = mac2str(*data);
    return {true, mac, *data};
}

}  // namespace init
