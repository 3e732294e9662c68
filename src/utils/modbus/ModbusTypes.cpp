#include "utils/modbus/ModbusTypes.hpp"

#include <array>

namespace utils {

namespace {

constexpr std::array<std::string_view, MODBUS_TYPE_COUNT> TEXTS = {
    "bits",      "uint_8bit", "uint_16bit",  "uint_32bit",  "uint_64bit",  "int_8bit", "int_16bit",
    "int_32bit", "int_64bit", "float_16bit", "float_32bit", "float_64bit", "string",   "bytes",
};

}  // namespace

std::string_view toText(ModbusTypes type) {
    const auto index = static_cast<std::size_t>(type);
    return index < TEXTS.size() ? TEXTS[index] : std::string_view("unknown");
}

std::optional<ModbusTypes> modbusTypeFromText(std::string_view text) {
    for (std::size_t i = 0; i < TEXTS.size(); ++i) {
        if (TEXTS[i] == text) return static_cast<ModbusTypes>(i);
    }
    return std::nullopt;
}

}  // namespace utils
