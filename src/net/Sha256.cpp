#include "net/Sha256.hpp"

// The one-block SHA-256 routines are kept for such uses; the library marks them as superseded
// by its provider interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace net {

namespace {

constexpr std::size_t kBlock = 64;
using Digest = std::array<std::uint8_t, 32>;

std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

std::string_view bytes(const Digest& digest) {
    return bytes(digest.data(), digest.size());
}

Digest finish(SHA256_CTX& context) {
    Digest digest;
    SHA256_Final(digest.data(), &context);
    OPENSSL_cleanse(&context, sizeof context);
    return digest;
}

// The hash states after the key's inner and outer pad blocks: each MAC under this key starts
// from copies of them, so a key costs its pad blocks once.
class KeyedHash {
  public:
    explicit KeyedHash(std::string_view key) {
        // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
        std::array<std::uint8_t, kBlock> block{};
        if (key.size() > kBlock) {
            const Digest digest = sha256(key);
            std::copy(digest.begin(), digest.end(), block.begin());
        } else {
            std::copy(key.begin(), key.end(), block.begin());
        }
        absorbPad(inner_, block, 0x36);
        absorbPad(outer_, block, 0x5c);
        OPENSSL_cleanse(block.data(), block.size());
    }
    ~KeyedHash() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    KeyedHash(const KeyedHash&) = delete;
    KeyedHash& operator=(const KeyedHash&) = delete;

    Digest mac(std::string_view a, std::string_view b = {}) const {
        SHA256_CTX context = inner_;
        SHA256_Update(&context, a.data(), a.size());
        SHA256_Update(&context, b.data(), b.size());
        const Digest innerDigest = finish(context);
        context = outer_;
        SHA256_Update(&context, innerDigest.data(), innerDigest.size());
        return finish(context);
    }

  private:
    static void absorbPad(SHA256_CTX& context, const std::array<std::uint8_t, kBlock>& block,
                          std::uint8_t pad) {
        std::array<std::uint8_t, kBlock> padded;
        for (std::size_t i = 0; i < kBlock; ++i)
            padded[i] = static_cast<std::uint8_t>(block[i] ^ pad);
        SHA256_Init(&context);
        SHA256_Update(&context, padded.data(), padded.size());
        OPENSSL_cleanse(padded.data(), padded.size());
    }

    SHA256_CTX inner_;
    SHA256_CTX outer_;
};

}  // namespace

Digest sha256(std::string_view message) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, message.data(), message.size());
    return finish(context);
}

Digest hmacSha256(std::string_view key, std::string_view message) {
    return KeyedHash(key).mac(message);
}

void pbkdf2HmacSha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::span<std::uint8_t> key) {
    if (iterations < 1) throw std::invalid_argument("PBKDF2 needs at least one iteration");
    const KeyedHash prf(password);
    std::uint32_t blockIndex = 0;
    for (std::size_t offset = 0; offset < key.size(); offset += Digest{}.size()) {
        ++blockIndex;
        // Block i: U1 = PRF(salt || INT(i)), Uj = PRF(Uj-1), T = U1 ^ U2 ^ ... ^ Uc.
        const std::uint8_t index[4] = {static_cast<std::uint8_t>(blockIndex >> 24),
                                       static_cast<std::uint8_t>(blockIndex >> 16),
                                       static_cast<std::uint8_t>(blockIndex >> 8),
                                       static_cast<std::uint8_t>(blockIndex)};
        Digest u = prf.mac(salt, bytes(index, sizeof index));
        Digest t = u;
        for (std::uint32_t j = 1; j < iterations; ++j) {
            u = prf.mac(bytes(u));
            for (std::size_t i = 0; i < t.size(); ++i) t[i] ^= u[i];
        }
        const std::size_t n = std::min(t.size(), key.size() - offset);
        std::copy_n(t.begin(), n, key.begin() + static_cast<std::ptrdiff_t>(offset));
        OPENSSL_cleanse(u.data(), u.size());
        OPENSSL_cleanse(t.data(), t.size());
    }
}

}  // namespace net
