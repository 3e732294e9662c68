#include "ocpp/ocpp16/client/Uuid4.hpp"

#include <cstdint>
#include <cstring>
#include <random>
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
    static constexpr char kHex[] = "0123456789abcdef";
    char out[36];
    std::memset(out, '-', sizeof out);
    std::size_t pos = 0;
    auto put = [&](std::uint64_t bits, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
            out[pos++] = kHex[(bits >> (4 * i)) & 0xF];
        }
    };
    put(high, 16);
    put(low, 16);
    return SharedId(std::string_view(out, sizeof out));
}

}  // namespace ocpp
