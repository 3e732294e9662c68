#include "framework/messaging/detail/Frame.hpp"

namespace framework::detail {

std::uint32_t frameLength(const std::array<unsigned char, 4>& h) {
    return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
           std::uint32_t{h[3]};
}

std::array<unsigned char, 4> frameHeader(std::uint32_t length) {
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

}  // namespace framework::detail
