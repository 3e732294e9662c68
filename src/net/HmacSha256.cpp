#include "net/HmacSha256.hpp"

// The one-block SHA-256 routines are kept for such uses; the library marks them as superseded
// by its provider interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

namespace net {

namespace {

constexpr std::size_t kBlock = 64;

std::array<std::uint8_t, 32> sha256(std::string_view a, std::string_view b = {}) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, a.data(), a.size());
    SHA256_Update(&context, b.data(), b.size());
    std::array<std::uint8_t, 32> digest;
    SHA256_Final(digest.data(), &context);
    OPENSSL_cleanse(&context, sizeof context);
    return digest;
}

std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::array<std::uint8_t, 32> hmacSha256(std::string_view key, std::string_view message) {
    // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
    std::array<std::uint8_t, kBlock> block{};
    if (key.size() > kBlock) {
        const auto digest = sha256(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kBlock> inner;
    std::array<std::uint8_t, kBlock> outer;
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
        outer[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
    }
    const auto innerDigest = sha256(bytes(inner.data(), kBlock), message);
    const auto mac =
        sha256(bytes(outer.data(), kBlock), bytes(innerDigest.data(), innerDigest.size()));
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(inner.data(), inner.size());
    OPENSSL_cleanse(outer.data(), outer.size());
    return mac;
}

}  // namespace net
