#pragma once
// Byte order of the two bytes of a register, and word order of the registers of a value that
// spans several registers.

#include <string_view>

namespace utils {

enum class Endian { Big, Little };

std::string_view toText(Endian endian);

}  // namespace utils
