/*
 * Checks password hashing and verification with known keys, freshly made hashes and malformed
 * input. A stored value has four fields joined by "$": algorithm, iteration count, salt and key,
 * the last two in URL-safe base64 without padding. Known keys are turned from hex into bytes and
 * built into such a value, so verification is tested apart from the hashing function. The other
 * tests start from a hash made here and change one part of it or compare it with another.
 */
#include "uiweb/Pbkdf2.hpp"

#include <gtest/gtest.h>

namespace uiweb {
namespace {

// Needs an even number of hex digits, as each pair becomes one byte: "55ac" gives 0x55 and 0xac.
// std::stoi throws on a pair that does not start with a number.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string stored(std::string_view count, std::string_view salt, std::string_view key) {
    return "pbkdf2_sha256$" + std::string(count) + "$" + base64UrlEncode(salt) + "$" +
           base64UrlEncode(key);
}

// The outer remainder keeps a length that is already a multiple of four unchanged. Six characters,
// as for the salt "salt", get (4 - 2) % 4 = 2 signs; eight get (4 - 0) % 4 = 0.
std::string padded(std::string text) {
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

// PBKDF2-HMAC-SHA256 vectors of RFC 7914 section 11, as stored values.
TEST(Pbkdf2, Rfc7914VectorsVerifyAsStoredValues) {
    const std::string dk1 = unhex(
        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d"
        "77ef317c71b845b1e30bd509112041d3a19783");
    const std::string dk2 = unhex(
        "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51"
        "c9b3176a272bdebba1d078478f62b397f33c8d");
    EXPECT_TRUE(verifyPasswordPbkdf2("passwd", stored("1", "salt", dk1)));
    EXPECT_FALSE(verifyPasswordPbkdf2("passwd ", stored("1", "salt", dk1)));
    EXPECT_TRUE(verifyPasswordPbkdf2("Password", stored("80000", "NaCl", dk2)));
    EXPECT_FALSE(verifyPasswordPbkdf2("password", stored("80000", "NaCl", dk2)));
    // Salt and key written with their "=" padding verify as well.
    const std::string withPadding = "pbkdf2_sha256$1$" + padded(base64UrlEncode("salt")) + "$" +
                                    padded(base64UrlEncode(dk1));
    // Makes sure the two forms differ; if the encoder padded by itself, the next check would show
    // nothing new.
    EXPECT_NE(withPadding, stored("1", "salt", dk1));
    EXPECT_TRUE(verifyPasswordPbkdf2("passwd", withPadding));
}

TEST(Pbkdf2, CountAndKeyLengthComeFromTheStoredValue) {
    const std::string value = hashPasswordPbkdf2("secret", "0123456789abcdef", 1000);
    EXPECT_TRUE(value.starts_with("pbkdf2_sha256$1000$"));
    EXPECT_TRUE(verifyPasswordPbkdf2("secret", value));
    // "pbkdf2_sha256$1000" is 18 characters long, so the rest starts at the "$" before the salt
    // and only the count changes.
    EXPECT_FALSE(verifyPasswordPbkdf2("secret", "pbkdf2_sha256$1001" + value.substr(18)));
    // A 20-byte key (hashlib.pbkdf2_hmac('sha256', b'password', b'salt', 1, 20)).
    const std::string dk20 = unhex("120fb6cffcf8b32c43e7225256c4f837a86548c9");
    EXPECT_TRUE(verifyPasswordPbkdf2("password", stored("1", "salt", dk20)));
    EXPECT_FALSE(verifyPasswordPbkdf2("password", stored("2", "salt", dk20)));
}

TEST(Pbkdf2, MalformedValuesAreRefused) {
    const std::string good = hashPasswordPbkdf2("pw", "0123456789abcdef", 10);
    ASSERT_TRUE(verifyPasswordPbkdf2("pw", good));
    // The first "$" is at index 13, so the search from 14 finds the one after the count, at 16 for
    // "10", and the salt starts at 17.
    const auto parts = good.substr(good.find('$', 14) + 1);  // salt$key
    const std::string salt = parts.substr(0, parts.find('$'));
    const std::string key = parts.substr(parts.find('$') + 1);
    // Where a case has a salt or key field that is not itself under test, it takes it from the
    // good value, so the refusal comes from the part named.
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"three fields", "pbkdf2_sha256$10$" + salt},
        {"other algorithm", "pbkdf2_sha1$10$" + salt + "$" + key},
        {"count abc", "pbkdf2_sha256$abc$" + salt + "$" + key},
        {"count 0", "pbkdf2_sha256$0$" + salt + "$" + key},
        {"negative count", "pbkdf2_sha256$-5$" + salt + "$" + key},
        {"empty key", "pbkdf2_sha256$10$" + salt + "$"},
        {"bad base64 salt", "pbkdf2_sha256$10$a*b$" + key},
        {"key with a dollar", "pbkdf2_sha256$10$" + salt + "$" + key + "$"},
        {"plain password", "pw"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verifyPasswordPbkdf2("pw", c.value));
    }
    // A stored text equal to the password must not verify: there is no fall back to comparing
    // plain text.
    EXPECT_FALSE(verifyPasswordPbkdf2("pw", "pw"));
}

TEST(Pbkdf2, RandomSaltHashesVerifyAndDiffer) {
    const std::string a = hashPasswordPbkdf2("x");
    const std::string b = hashPasswordPbkdf2("x");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("pbkdf2_sha256$310000$"));
    // The prefix checked above is 21 characters long, so the search starts at the salt. Its 128
    // bits at 6 bits a character need 22 characters.
    EXPECT_EQ(a.substr(21).find('$'), 22u);  // 16-byte salt: 22 characters
    EXPECT_TRUE(verifyPasswordPbkdf2("x", a));
}

}  // namespace
}  // namespace uiweb
