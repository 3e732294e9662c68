/*
 * Draws 128 random bits, fixes the version and variant bits and sets the hexadecimal digits and
 * dashes in a stack buffer that is copied into the returned id.
 */
#include "ocpp/ocpp16/client/Uuid4.hpp"

#include "framework/util/HexText.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace ocpp {

SharedId uuid4() {
    // Seeded once per thread, at its first call, so concurrent callers share no generator state
    // and need no lock.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    high = (high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};          // version 4
    // The top two bits become 10: a first digit f (1111) is cleared to 3 (0011), then set to b
    // (1011).
    low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);  // RFC 4122 variant
    // Groups of 4, 2, 2, 2 and 6 bytes: 8-4-4 digits of the high word, 4-12 of the low one.
    char digits[32];
    framework::writeHexWord(high, digits);
    framework::writeHexWord(low, digits + 16);
    char out[36];
    std::memcpy(out, digits, 8);
    out[8] = '-';
    std::memcpy(out + 9, digits + 8, 4);
    out[13] = '-';
    std::memcpy(out + 14, digits + 12, 4);
    out[18] = '-';
    std::memcpy(out + 19, digits + 16, 4);
    out[23] = '-';
    std::memcpy(out + 24, digits + 20, 12);
    return SharedId(std::string_view(out, sizeof out));
}

}  // namespace ocpp
