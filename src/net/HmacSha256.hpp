#pragma once
// HMAC-SHA-256 (RFC 2104) over the TLS library's own SHA-256 routines: computed without setting
// up the library's algorithm providers, which a process that only signs its hub credential would
// otherwise load (some 2 MB of its resident memory).

#include <array>
#include <cstdint>
#include <string_view>

namespace net {

std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view message);

}  // namespace net
