#include "framework/util/HexText.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace framework {

namespace {

// "000102...ff": the two digits of every byte.
constexpr std::array<char, 512> kPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = digits[byte >> 4];
        pairs[2 * byte + 1] = digits[byte & 0x0f];
    }
    return pairs;
}();

}  // namespace

char* writeHex(std::span<const unsigned char> bytes, char* out) noexcept {
    for (const unsigned char b : bytes) {
        std::memcpy(out, kPairs.data() + 2 * b, 2);
        out += 2;
    }
    return out;
}

void writeHexWord(std::uint64_t word, char* out) noexcept {
    for (int shift = 56; shift >= 0; shift -= 8, out += 2)
        std::memcpy(out, kPairs.data() + 2 * ((word >> shift) & 0xff), 2);
}

std::string hexText(std::span<const unsigned char> bytes) {
    std::string out(2 * bytes.size(), '\0');
    writeHex(bytes, out.data());
    return out;
}

}  // namespace framework
