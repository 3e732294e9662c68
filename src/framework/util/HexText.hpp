#pragma once
// Bytes as lowercase hexadecimal text, two digits a byte ("0a1b").

#include <cstdint>
#include <span>
#include <string>

namespace framework {

std::string hexText(std::span<const unsigned char> bytes);
// The same text written at `out` (room for two characters a byte); the end of what it wrote.
char* writeHex(std::span<const unsigned char> bytes, char* out) noexcept;
// The eight bytes of `word`, the most significant first: 16 characters at `out`.
void writeHexWord(std::uint64_t word, char* out) noexcept;

}  // namespace framework
