/*
 * Checks `net::hmacSha256` in two independent ways: against published results, and against
 * OpenSSL's HMAC on generated input. The published cases fix the expected digests as text, while
 * the generated ones sweep the key lengths where padding and key hashing change over. Neither test
 * keeps state for the other.
 */
#include "net/HmacSha256.hpp"

#include "framework/util/HexText.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// Turns the digest into text so that it can be compared with the published strings and a mismatch
// is readable.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    return framework::hexText(digest);
}

// Key and data are `std::string` because they hold arbitrary bytes with an explicit length.
struct Vector {
    std::string key;
    std::string data;
    const char* mac;
};

// RFC 4231's cases for HMAC-SHA-256 (the truncated case 5 left out).
TEST(HmacSha256, MatchesThePublishedVectors) {
    std::string key4;
    // Builds the 25 bytes 0x01 to 0x19.
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    // At 131 bytes this exceeds SHA-256's 64-byte block, so HMAC must hash the key before use.
    const std::string longKey(131, '\xaa');
    const Vector vectors[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Vector& v : vectors) EXPECT_EQ(hex(net::hmacSha256(v.key, v.data)), v.mac) << v.data;
}

// Keys and messages of every length around the block size, against the TLS library's HMAC.
TEST(HmacSha256, AgreesWithTheLibrarysHmacAtEveryLengthAroundABlock) {
    // The fixed seed yields the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The range takes in the empty key, 63, 64 and 65 around one block, and goes just past two
    // blocks.
    for (std::size_t keySize = 0; keySize <= 130; ++keySize) {
        std::string key(keySize, '\0');
        // The message length moves separately from the key's: a key of 64 gets 192 bytes, while a
        // key of 67 gets 201 % 200 = 1.
        std::string message(keySize * 3 % 200, '\0');
        for (char& c : key) c = static_cast<char>(random());
        for (char& c : message) c = static_cast<char>(random());
        std::array<std::uint8_t, 32> expected{};
        unsigned int length = 0;
        // OpenSSL returns null on failure; stopping here keeps the zero-filled array from being
        // taken for a reference digest.
        ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       expected.data(), &length),
                  nullptr);
        ASSERT_EQ(length, 32u);
        EXPECT_EQ(net::hmacSha256(key, message), expected) << "key of " << keySize << " bytes";
    }
}

}  // namespace
