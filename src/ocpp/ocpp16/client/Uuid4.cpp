#include "ocpp/ocpp16/client/Uuid4.hpp"

#include "framework/util/HexText.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string_view>

namespace ocpp {

SharedId uuid4() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    high = (high & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};          // version 4
    low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60);  // RFC 4122 variant
    unsigned char bytes[16];
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Groups of 4, 2, 2, 2 and 6 bytes.
    char out[36];
    const std::span<const unsigned char> all(bytes);
    char* at = framework::writeHex(all.subspan(0, 4), out);
    for (std::size_t first = 4; first <= 8; first += 2) {
        *at++ = '-';
        at = framework::writeHex(all.subspan(first, 2), at);
    }
    *at++ = '-';
    framework::writeHex(all.subspan(10, 6), at);
    return SharedId(std::string_view(out, sizeof out));
}

}  // namespace ocpp
