/*
 * Decodes one character per call without keeping state; the caller advances by the returned
 * length, which is at least 1 even for a broken byte.
 */
#include "framework/util/Utf8.hpp"

namespace framework {

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    const Utf8Char invalid{static_cast<char32_t>(0xDC00 + b0), 1, false};
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t length;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return invalid;
    }
    if (pos + length > text.size()) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return invalid;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule out all overlong forms: E0 80 80 decodes to 0, below the
    // 0x800 minimum.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    return {cp, length, true};
}

}  // namespace framework
