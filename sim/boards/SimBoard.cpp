/*
 * Builds a simulated I2C board from a device list. The MAC is parsed first, then each entry with a
 * usable hexadecimal address gets a model chosen by its type string. The model goes both on the
 * bus and into the map for its kind, so a test that changes it through the map changes the object
 * the bus was given.
 */
#include "sim/boards/SimBoard.hpp"

#include "sim/boards/SimRegisterDevice.hpp"

#include <cctype>
#include <stdexcept>

namespace sim {

namespace {

// Pair i starts at character i * 3, so 17 characters are six pairs and five colons; digits may be
// in either case.
std::array<std::uint8_t, 6> parseMac(const std::string& mac) {
    std::array<std::uint8_t, 6> bytes{};
    if (mac.size() != 17)
        throw std::invalid_argument("MAC address '" + mac + "' is not six hexadecimal pairs");
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string pair = mac.substr(i * 3, 2);
        // Both characters are checked before std::stoi, which alone would take a sign, a space or
        // a half-good pair such as "1g".
        if ((i < 5 && mac[i * 3 + 2] != ':') ||
            !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            throw std::invalid_argument("MAC address '" + mac + "' is not six hexadecimal pairs");
        bytes[i] = static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16));
    }
    return bytes;
}

// PART_ID 0xA0, MANUFAC_ID 0x05, channel 1 (infrared) 256 and channel 0 (visible and
// infrared) 1024 counts, status: valid data.
std::array<std::uint8_t, 256> lightSensorPowerOn() {
    std::array<std::uint8_t, 256> registers{};
    registers[0x86] = 0xA0;
    registers[0x87] = 0x05;
    // High bytes of the two counts: 0x01 * 256 = 256 and 0x04 * 256 = 1024; the low bytes stay
    // zero.
    registers[0x89] = 0x01;
    registers[0x8B] = 0x04;
    return registers;
}

// The 16-channel PWM controller's power-on values: MODE1 asleep with all-call, MODE2 totem pole,
// the all-call address and the 200 Hz prescale.
std::array<std::uint8_t, 256> pwmControllerPowerOn() {
    std::array<std::uint8_t, 256> registers{};
    registers[0x00] = 0x11;
    registers[0x01] = 0x04;
    registers[0x02] = 0xE2;
    registers[0x03] = 0xE4;
    registers[0x04] = 0xE8;
    registers[0x05] = 0xE0;
    registers[0xFE] = 0x1E;
    return registers;
}

}  // namespace

SimBoard SimBoard::withDevices(const std::vector<init::I2cDevice>& devices,
                               const std::string& mac) {
    SimBoard board;
    // Parsed before the loop, so a malformed MAC throws even when the list has no EEPROM.
    const auto eui48 = parseMac(mac);
    for (const auto& device : devices) {
        int address = 0;
        try {
            std::size_t used = 0;
            address = std::stoi(device.address, &used, 16);
            // std::stoi stops at the first character it can't use: "48" and "0x48" both give 72,
            // but "48h" uses two of three characters and is skipped.
            if (used != device.address.size()) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (device.type == "MC24AA02E48") {
            auto model = std::make_shared<SimMC24AA02E48>(eui48);
            board.eeproms[address] = model;
            board.bus->add(address, model);
        } else if (device.type == "ADS1115") {
            auto model = std::make_shared<SimADS1115>();
            board.converters[address] = model;
            board.bus->add(address, model);
        } else if (device.type == "PCA9634") {
            auto model = std::make_shared<SimPCA9634>();
            board.pwmControllers[address] = model;
            board.bus->add(address, model);
        } else {
            auto model = std::make_shared<SimRegisterDevice>(
                device.type == "LTR329ALS01" ? lightSensorPowerOn()
                : device.type == "PCA9685"   ? pwmControllerPowerOn()
                                             : std::array<std::uint8_t, 256>{});
            board.registerDevices[address] = model;
            board.bus->add(address, model);
        }
        // A device that isn't working still has its model in the map.
        if (!device.isWorking) board.bus->setAnswering(address, false);
    }
    return board;
}

}  // namespace sim
