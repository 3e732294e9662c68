#pragma once
// The data types a register can hold. Each member has a text value ("uint_16bit"); a lookup by
// that text finds the same member.

#include <optional>
#include <string_view>

namespace utils {

enum class ModbusTypes {
    BITS,
    U_INT_8BIT,
    U_INT_16BIT,
    U_INT_32BIT,
    U_INT_64BIT,
    INT_8BIT,
    INT_16BIT,
    INT_32BIT,
    INT_64BIT,
    FLOAT_16BIT,
    FLOAT_32BIT,
    FLOAT_64BIT,
    STRING,
    BYTES,
};

inline constexpr int MODBUS_TYPE_COUNT = 14;

// "bits", "uint_8bit", ..., "string", "bytes".
std::string_view toText(ModbusTypes type);
// The member whose text is `text`; none for any other text.
std::optional<ModbusTypes> modbusTypeFromText(std::string_view text);

}  // namespace utils
