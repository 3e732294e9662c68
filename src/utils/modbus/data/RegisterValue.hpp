#pragma once
// The value a register holds: empty (null) before the first decode and after a reset, else an
// integer, a float, a text, a byte string (binary) or a list of bits, as decoded and formatted.

#include <nlohmann/json.hpp>

namespace utils {

using RegisterValue = nlohmann::ordered_json;

}  // namespace utils
