#include "framework/util/HexText.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A word's digits: its bytes from the most significant one, two lower-case digits each, as
// hexText writes the same bytes.
TEST(HexText, WordDigitsAreItsBytesFromTheMostSignificant) {
    struct Case {
        std::uint64_t word;
        std::string_view text;
    };
    for (const Case& c :
         {Case{0, "0000000000000000"}, Case{0x0123456789abcdefULL, "0123456789abcdef"},
          Case{0xfedcba9876543210ULL, "fedcba9876543210"}, Case{0xff, "00000000000000ff"},
          Case{~std::uint64_t{0}, "ffffffffffffffff"}}) {
        char out[17] = {};
        out[16] = '#';
        framework::writeHexWord(c.word, out);
        EXPECT_EQ(std::string_view(out, 16), c.text);
        EXPECT_EQ(out[16], '#') << "wrote past its 16 characters";
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(c.word >> (56 - 8 * i));
        EXPECT_EQ(framework::hexText(bytes), c.text);
    }
}

}  // namespace
