#include "init/I2cDevice.hpp"

#include <fmt/format.h>

#include <charconv>

namespace init {

std::string I2cDevice::addressText(int address) {
    return fmt::format("0x{:x}", address);
}

std::optional<int> I2cDevice::parseAddress(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace init
