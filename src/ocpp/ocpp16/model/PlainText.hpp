#pragma once
// Where a JSON text stops being plain: printable ASCII that needs no escape (neither '"' nor
// '\\'), taken or copied as it is by the reader and the payload writer.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ocpp::detail {

inline constexpr auto kPlainTextByte = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0x20; byte < 0x7F; ++byte) table[byte] = byte != '"' && byte != '\\';
    return table;
}();

// The bytes of `word` that are not plain, each marked by its high bit (no carry crosses a byte:
// every sum is of 7-bit parts).
constexpr std::uint64_t notPlainBytes(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t low = word & ~high;
    const std::uint64_t control = ~(low + 0x60 * ones);  // below 0x20
    const std::uint64_t del = low + ones;                // 0x7F
    const std::uint64_t quote = ~((low ^ ('"' * ones)) + 0x7F * ones);
    const std::uint64_t backslash = ~((low ^ ('\\' * ones)) + 0x7F * ones);
    return (word | control | del | quote | backslash) & high;
}

// The first byte of [first, last) that is not plain, or last: eight bytes at a time, the rest
// by the byte table.
inline const char* plainTextEnd(const char* first, const char* last) noexcept {
    for (; last - first >= 8; first += 8) {
        std::uint64_t word;
        std::memcpy(&word, first, sizeof word);
        if (const std::uint64_t marks = notPlainBytes(word); marks != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return first + std::countr_zero(marks) / 8;
            } else {
                return first + std::countl_zero(marks) / 8;
            }
        }
    }
    while (first != last && kPlainTextByte[static_cast<unsigned char>(*first)]) ++first;
    return first;
}

// The first `count` bytes (up to 8) of a word loaded from memory, in memory order.
constexpr std::uint64_t firstBytes(std::size_t count) noexcept {
    if (count >= 8) return ~std::uint64_t{0};
    if (count == 0) return 0;
    if constexpr (std::endian::native == std::endian::little) {
        return (std::uint64_t{1} << (8 * count)) - 1;
    } else {
        return ~std::uint64_t{0} << (8 * (8 - count));
    }
}

// Whether [first, last) is plain, eight bytes at a time (the writer's texts); the bytes after
// the last whole word are read as the text's last word, a text of four to seven bytes as two
// overlapping halves of one, a shorter one by the byte table.
inline bool isPlainText(const char* first, const char* last) noexcept {
    if (last - first < 8) {
        if (last - first < 4) return plainTextEnd(first, last) == last;
        // Its first and its last four bytes (they overlap below eight), as one word.
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, first, sizeof head);
        std::memcpy(&tail, last - 4, sizeof tail);
        return notPlainBytes(head | std::uint64_t{tail} << 32) == 0;
    }
    std::uint64_t marks = 0;
    std::uint64_t word;
    for (; last - first >= 8; first += 8) {
        std::memcpy(&word, first, sizeof word);
        marks |= notPlainBytes(word);
    }
    if (first != last) {
        std::memcpy(&word, last - 8, sizeof word);
        marks |= notPlainBytes(word);
    }
    return marks == 0;
}

// The same for a text of at most 15 bytes with 15 bytes readable at `text` (a text kept inside
// a field): one word or two, the bytes beyond the text masked off. In line where it is called:
// the writer checks every short text it writes.
[[gnu::always_inline]] inline bool isPlainShortText(const char* text, std::size_t size) noexcept {
    std::uint64_t head;
    std::uint64_t tail;  // bytes 7..14
    std::memcpy(&head, text, sizeof head);
    if (size <= 8) return (notPlainBytes(head) & firstBytes(size)) == 0;
    std::memcpy(&tail, text + 7, sizeof tail);
    return (notPlainBytes(head) | (notPlainBytes(tail) & firstBytes(size - 7))) == 0;
}

// memcpy without a library call for the usual texts of up to 32 bytes: two fixed-size copies
// that overlap in the middle (every byte read and written lies within the text).
[[gnu::always_inline]] inline void copyText(void* to, const void* from, std::size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    const auto ends = [&](auto word) {
        constexpr std::size_t width = sizeof word;
        std::memcpy(&word, in, width);
        std::memcpy(out, &word, width);
        std::memcpy(&word, in + size - width, width);
        std::memcpy(out + size - width, &word, width);
    };
    if (size > 32) {
        std::memcpy(out, in, size);
    } else if (size >= 16) {
        std::memcpy(out, in, 16);
        std::memcpy(out + size - 16, in + size - 16, 16);
    } else if (size >= 8) {
        ends(std::uint64_t{});
    } else if (size >= 4) {
        ends(std::uint32_t{});
    } else if (size >= 2) {
        ends(std::uint16_t{});
    } else if (size == 1) {
        *out = *in;
    }
}

// Whether the `size` bytes at `a` and at `b` are the same, compared in line for the usual short
// texts (field names, vocabulary texts): a word from each end, the two overlapping in the middle
// (every load within both texts), up to 32 bytes in two such halves; longer texts word by word.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b,
                                             std::size_t size) noexcept {
    // The word of type W at `at` in both texts is the same.
    const auto same = [a, b]<class W>(W, std::size_t at) {
        W x;
        W y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    // The words at the two ends of the `span` bytes from `at` are the same.
    const auto sameEnds = [&same]<class W>(W word, std::size_t at, std::size_t span) {
        return same(word, at) && same(word, at + span - sizeof word);
    };
    if (size >= 8) {
        if (size <= 16) return sameEnds(std::uint64_t{}, 0, size);
        // The first 16 bytes and the last 16, two words each.
        if (size <= 32)
            return sameEnds(std::uint64_t{}, 0, 16) && sameEnds(std::uint64_t{}, size - 16, 16);
        // Words from the start, the last one ending at the end (it may overlap the one before).
        for (std::size_t i = 0; i + 8 < size; i += 8)
            if (!same(std::uint64_t{}, i)) return false;
        return same(std::uint64_t{}, size - 8);
    }
    if (size >= 4) return sameEnds(std::uint32_t{}, 0, size);
    if (size >= 2) return sameEnds(std::uint16_t{}, 0, size);
    return size == 0 || *a == *b;
}

}  // namespace ocpp::detail
