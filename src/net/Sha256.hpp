#pragma once
// SHA-256, HMAC-SHA-256 (RFC 2104) and PBKDF2-HMAC-SHA256 (RFC 8018) over the TLS library's own
// one-block SHA-256 routines: computed without setting up the library's algorithm providers,
// which a process that only hashes would otherwise load (some 2 MB of its resident memory).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace net {

std::array<std::uint8_t, 32> sha256(std::string_view message);

std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view message);

// Fills `key` with the PBKDF2 key of `password` and `salt` after `iterations` rounds (at least 1).
void pbkdf2HmacSha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::span<std::uint8_t> key);

}  // namespace net
