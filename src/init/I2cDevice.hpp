#pragma once
// One device that answered on the controller board's I2C bus.

#include <optional>
#include <string>
#include <string_view>

namespace init {

struct I2cDevice {
    // Bus address as "0x" and lower-case hexadecimal digits without leading zeros ("0x50"), or
    // "unknown" when the device reports no address.
    std::string address;
    // Name of the device kind ("MC24AA02E48", "Moxtern", ...).
    std::string type;
    bool isWorking;

    // The address text of a bus address: 0x50 -> "0x50", 9 -> "0x9".
    static std::string addressText(int address);
    // The number of an address text: "0x50" and "0X0b" in hexadecimal, "80" in decimal; none
    // for anything else ("unknown", "0x", "0x5g", a negative number).
    static std::optional<int> parseAddress(std::string_view text);
    std::optional<int> addressNumber() const { return parseAddress(address); }

    bool operator==(const I2cDevice&) const = default;
};

}  // namespace init
