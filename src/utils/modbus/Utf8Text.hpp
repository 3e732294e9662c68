#pragma once
// Strict UTF-8 check of decoded register text.

#include <string_view>

namespace utils {

// Throws std::invalid_argument when `bytes` is not valid UTF-8.
void requireUtf8(std::string_view bytes);

}  // namespace utils
