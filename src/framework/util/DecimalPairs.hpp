#pragma once
// The two decimal digits of every number below 100, for writers of numbers and times that take
// them a pair at a time.

#include <array>
#include <cstddef>
#include <cstring>

namespace framework {

// "00" to "99": the digits of n at 2 * n.
inline constexpr std::array<char, 200> kDecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// The two digits of `n` (below 100) at `out`.
inline void putDecimalPair(char* out, std::size_t n) noexcept {
    std::memcpy(out, kDecimalPairs.data() + 2 * n, 2);
}

}  // namespace framework
