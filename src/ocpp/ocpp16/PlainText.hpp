#pragma once
// Where a JSON text stops being plain: printable ASCII that needs no escape (neither '"' nor
// '\\'), taken or copied as it is by the reader and the payload writer.

#include <array>
#include <cstddef>

namespace ocpp::detail {

inline constexpr auto kPlainTextByte = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0x20; byte < 0x7F; ++byte) table[byte] = byte != '"' && byte != '\\';
    return table;
}();

// The first byte of [first, last) that is not plain, or last.
inline const char* plainTextEnd(const char* first, const char* last) noexcept {
    while (first != last && kPlainTextByte[static_cast<unsigned char>(*first)]) ++first;
    return first;
}

}  // namespace ocpp::detail
