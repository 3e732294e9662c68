#pragma once
// A short text in a buffer of its own (no heap block), for a caller that copies it on.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace framework {

template <std::size_t N>
struct FixedText {
    static_assert(N <= UINT8_MAX);
    char bytes[N];
    std::uint8_t size = 0;
    std::string_view view() const noexcept { return {bytes, size}; }
};

}  // namespace framework
