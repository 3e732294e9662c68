#pragma once
// The stored form of web passwords: "pbkdf2_sha256$<iterations>$<salt>$<key>", salt and key in
// base64url without padding, the key PBKDF2-HMAC-SHA256 of the password bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace uiweb {

inline constexpr std::string_view PBKDF2_ALG = "pbkdf2_sha256";
inline constexpr std::uint32_t PBKDF2_ITERATIONS = 310000;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t DK_BYTES = 32;

// True when `password` derives the key of `stored`, with the count and key length that `stored`
// gives; compared in constant time. Never throws: any malformed value gives false.
bool verifyPasswordPbkdf2(std::string_view password, std::string_view stored) noexcept;
// The stored form of `password` with exactly this salt and count (a DK_BYTES key).
std::string hashPasswordPbkdf2(std::string_view password, std::string_view salt,
                               std::uint32_t iterations = PBKDF2_ITERATIONS);
// With a fresh random SALT_BYTES salt.
std::string hashPasswordPbkdf2(std::string_view password);
// True when `value` begins with "pbkdf2_sha256$".
bool isStoredForm(std::string_view value) noexcept;
// Number of key derivations run so far in this process (tests and diagnostics).
std::uint64_t pbkdf2Derivations() noexcept;

std::string base64UrlEncode(std::string_view bytes);

}  // namespace uiweb
