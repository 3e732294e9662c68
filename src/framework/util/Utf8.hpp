#pragma once
// Step-by-step UTF-8 decoding shared by the py text helpers and the JSON dump.

#include <cstddef>
#include <string_view>

namespace framework {

struct Utf8Char {
    // The code point; for a byte that does not start a valid sequence, 0xDC00 + that byte (the
    // lone surrogate of that byte), so broken text still renders
    // visibly and losslessly as an escape instead of failing.
    char32_t codePoint;
    // Bytes consumed (1 for an invalid byte).
    std::size_t length;
    bool valid;
};

// Decodes the character starting at `pos` (< text.size()). Rejects overlong forms, surrogates
// and values above U+10FFFF.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos) noexcept;

}  // namespace framework
