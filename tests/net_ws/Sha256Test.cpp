/*
 * Checks SHA-256, HMAC-SHA-256 and PBKDF2 in two ways: against fixed published results, and
 * against OpenSSL on pseudo-random input whose lengths straddle the 64-byte block and the 32-byte
 * digest. Most results are compared as hex text, so a mismatch prints readable digests; the random
 * HMAC test compares the raw arrays. The generators have fixed seeds, so a failing length comes
 * back with the same bytes on the next run. The last test covers a rejected argument.
 */
#include "net/Sha256.hpp"

#include "framework/util/HexText.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Taking a span lets fixed-size digests and the variable-length PBKDF2 output share one
// conversion. The literals in the tables are lower case, so the comparisons also rely on hexText()
// writing lower-case digits.
std::string hex(std::span<const std::uint8_t> bytes) {
    return framework::hexText(bytes);
}

// Keeps the low eight bits of each 32-bit draw, so NUL and bytes above 0x7f occur too. The
// generator comes by reference: a copy would give the password and the salt the same leading
// bytes.
std::string randomBytes(std::mt19937& random, std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

TEST(Sha256, MatchesThePublishedVectors) {
    EXPECT_EQ(hex(net::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(net::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message has 56 bytes. With the 0x80 marker and the 8-byte length it needs 65, one more
    // than a block holds, so the padding runs into a second block.
    EXPECT_EQ(hex(net::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct Vector {
    std::string key;
    std::string data;
    const char* mac;
};

// RFC 4231's cases for HMAC-SHA-256 (the truncated case 5 left out).
TEST(HmacSha256, MatchesThePublishedVectors) {
    // Becomes the 25 bytes 0x01 to 0x19.
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    // At 131 bytes the key is longer than the 64-byte block, so HMAC replaces it by its 32-byte
    // digest before padding.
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
    std::mt19937 random(7);
    // Covers the empty key, keys padded with zeros up to 64 bytes, and from 65 bytes on the keys
    // that are hashed first, passing two whole blocks at 128.
    for (std::size_t keySize = 0; keySize <= 130; ++keySize) {
        std::string key(keySize, '\0');
        // Varies the message length apart from the key length: a 66-byte key gets 198 bytes, a
        // 67-byte key 201 % 200 = 1 byte. No length comes twice in the 131 rounds.
        std::string message(keySize * 3 % 200, '\0');
        for (char& c : key) c = static_cast<char>(random());
        for (char& c : message) c = static_cast<char>(random());
        std::array<std::uint8_t, 32> expected{};
        unsigned int length = 0;
        // HMAC() returns null on failure; stopping here keeps the zeroed buffer from being taken
        // for the expected value.
        ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       expected.data(), &length),
                  nullptr);
        ASSERT_EQ(length, 32u);
        EXPECT_EQ(net::hmacSha256(key, message), expected) << "key of " << keySize << " bytes";
    }
}

// The requested length travels only as the size of the vector, which the derivation fills. A
// length of 40 takes one whole 32-byte digest and 8 bytes of a second one.
std::string pbkdf2(std::string_view password, std::string_view salt, std::uint32_t iterations,
                   std::size_t length) {
    std::vector<std::uint8_t> key(length);
    net::pbkdf2HmacSha256(password, salt, iterations, key);
    return hex(key);
}

// The PBKDF2-HMAC-SHA256 vectors of RFC 7914 section 11 and the commonly published set after
// RFC 6070's inputs (several blocks, a partial last block, NUL bytes in password and salt).
TEST(Pbkdf2HmacSha256, MatchesThePublishedVectors) {
    // Password and salt are std::string so that a row can give an explicit size: from a plain
    // literal, "pass\0word" would end after four bytes.
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        std::size_t length;
        const char* key;
    } cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39"
         "d"
         "77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b5"
         "1"
         "c9b3176a272bdebba1d078478f62b397f33c8d"},
        {"password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "89b69d0516f829893c696226650a8687"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbkdf2(c.password, c.salt, c.iterations, c.length), c.key)
            << c.password.size() << "-byte password, " << c.iterations << " iterations";
}

// Password, salt and key lengths around the block and digest sizes and several counts, against
// the TLS library's PBKDF2: stored keys derived by it stay valid.
TEST(Pbkdf2HmacSha256, AgreesWithTheLibrarysPbkdf2) {
    std::mt19937 random(11);
    const std::size_t passwordSizes[] = {0, 1, 12, 31, 32, 33, 63, 64, 65, 100, 129};
    // PBKDF2 appends a 4-byte block number to the salt, so a 60-byte salt fills a 64-byte block
    // exactly, with 59 and 61 on either side.
    const std::size_t saltSizes[] = {0, 1, 16, 59, 60, 61, 64, 100};
    const std::size_t keySizes[] = {1, 16, 31, 32, 33, 64, 65, 100};
    const std::uint32_t counts[] = {1, 2, 3, 1000};
    for (std::size_t i = 0; i < std::size(passwordSizes); ++i) {
        for (std::size_t j = 0; j < std::size(saltSizes); ++j) {
            // Key lengths and counts taken in turn: each meets every password and salt length.
            const std::size_t passwordSize = passwordSizes[i];
            const std::size_t saltSize = saltSizes[j];
            const std::size_t keySize = keySizes[(i + j) % std::size(keySizes)];
            // The factor 3 keeps the count from being fixed by the key length, as i + j alone
            // would do. For i = 2, j = 7 the key index is 9 % 8 = 1 (16 bytes) and the count index
            // 13 % 4 = 1 (2 iterations).
            const std::uint32_t count = counts[(i * 3 + j) % std::size(counts)];
            const std::string password = randomBytes(random, passwordSize);
            const std::string salt = randomBytes(random, saltSize);
            std::vector<std::uint8_t> expected(keySize);
            // OpenSSL returns 1 on success; anything else ends the test before an unfilled key is
            // compared.
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                        reinterpret_cast<const unsigned char*>(salt.data()),
                                        static_cast<int>(salt.size()), static_cast<int>(count),
                                        EVP_sha256(), static_cast<int>(keySize), expected.data()),
                      1);
            EXPECT_EQ(pbkdf2(password, salt, count, keySize), hex(expected))
                << passwordSize << "-byte password, " << saltSize << "-byte salt, " << count
                << " iterations, " << keySize << "-byte key";
        }
    }
}

// PBKDF2 needs at least one round to have any output, so a count of zero has to throw instead of
// returning with a key buffer that was never derived.
TEST(Pbkdf2HmacSha256, RefusesZeroIterations) {
    std::vector<std::uint8_t> key(32);
    EXPECT_THROW(net::pbkdf2HmacSha256("password", "salt", 0, key), std::invalid_argument);
}

}  // namespace
