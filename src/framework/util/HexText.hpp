#pragma once
// Bytes as lowercase hexadecimal text, two digits a byte ("0a1b").

#include <span>
#include <string>

namespace framework {

std::string hexText(std::span<const unsigned char> bytes);

}  // namespace framework
