/*
 * Turns a password into a text of four fields joined by '$' and checks passwords against such
 * texts. Both directions run through derive, which also counts the derivations; a check takes
 * iteration count, salt and key length from the stored text, so texts made with other settings
 * still verify. The encoder writes no padding, while the decoder takes text with or without it.
 * The counter is the only state kept between calls.
 */
#include "uiweb/Pbkdf2.hpp"

#include "framework/util/NumberParsing.hpp"
#include "framework/util/SecureRandom.hpp"
#include "net/Sha256.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <limits>
#include <optional>
#include <stdexcept>

namespace uiweb {

namespace {

// Relaxed order is enough: the number stands alone and no other data is published through it.
std::atomic<std::uint64_t> derivations{0};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet: the value returned must be the character's index there, so both change
// together. '+' and '/' of plain base64 give -1.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// base64url with the padding the stored value may lack; none on any error.
std::optional<std::string> decodeBase64Url(std::string text) {
    // A 16-byte salt is stored as 22 characters and gets two '='; 43 characters get one, and a
    // multiple of 4 none. A length one above a multiple of 4 would get three, which the loop below
    // rejects.
    text.append((4 - text.size() % 4) % 4, '=');
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, at most two.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                v[j] = 0;
                ++pad;
            } else {
                // A character after padding within the group, as in "AB=C", is malformed.
                if (pad) return std::nullopt;
                v[j] = decodeChar(c);
                if (v[j] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out.push_back(static_cast<char>(n >> 16));
        // Two padding characters leave one byte in the group, one leaves two, none leaves three.
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

std::string derive(std::string_view password, std::string_view salt, std::uint32_t iterations,
                   std::size_t length) {
    std::string key(length, '\0');
    derivations.fetch_add(1, std::memory_order_relaxed);
    net::pbkdf2HmacSha256(password, salt, iterations,
                          {reinterpret_cast<std::uint8_t*>(key.data()), key.size()});
    return key;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The step through uint8_t matters where char is signed: a byte from 0x80 up would
        // otherwise spread its sign into the higher bits.
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                                std::uint32_t(std::uint8_t(bytes[i + 2]));
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One remaining byte gives two characters and two give three: the single byte 0x41 becomes
    // "QQ".
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
    }
    return out;
}

// Looks at the prefix only, so a value accepted here can still be malformed for
// verifyPasswordPbkdf2. The size test comes first because it makes the index of the '$' valid.
bool isStoredForm(std::string_view value) noexcept {
    return value.size() > PBKDF2_ALG.size() && value.substr(0, PBKDF2_ALG.size()) == PBKDF2_ALG &&
           value[PBKDF2_ALG.size()] == '$';
}

bool verifyPasswordPbkdf2(std::string_view password, std::string_view stored) noexcept {
    // The function is noexcept, so an exception leaving it, such as a failed allocation, would end
    // the process; it counts as a mismatch instead.
    try {
        std::string_view fields[4];
        std::string_view rest = stored;
        for (int i = 0; i < 3; ++i) {
            const std::size_t d = rest.find('$');
            if (d == std::string_view::npos) return false;
            fields[i] = rest.substr(0, d);
            rest = rest.substr(d + 1);
        }
        // All that follows the third '$' is the key; a further '$' in it fails to decode.
        fields[3] = rest;
        if (fields[0] != PBKDF2_ALG) return false;
        const auto count = framework::parseInt(fields[1]);
        if (!count || *count < 1 || *count > std::numeric_limits<int>::max()) return false;
        const auto salt = decodeBase64Url(std::string(fields[2]));
        const auto expected = decodeBase64Url(std::string(fields[3]));
        // An empty key must be refused here: comparing zero bytes reports equality, so every
        // password would match. An empty salt is accepted.
        if (!salt || !expected || expected->empty()) return false;
        const std::string key =
            derive(password, *salt, static_cast<std::uint32_t>(*count), expected->size());
        // Both buffers have the same length, since derive was asked for expected->size() bytes.
        return CRYPTO_memcmp(key.data(), expected->data(), key.size()) == 0;
    } catch (...) {
        return false;
    }
}

std::string hashPasswordPbkdf2(std::string_view password, std::string_view salt,
                               std::uint32_t iterations) {
    // The same range that verifyPasswordPbkdf2 accepts, so that no text is produced which could
    // not be verified later.
    if (iterations < 1 || iterations > std::uint32_t(std::numeric_limits<int>::max()))
        throw std::invalid_argument("PBKDF2 iteration count out of range");
    const std::string key = derive(password, salt, iterations, DK_BYTES);
    return std::string(PBKDF2_ALG) + "$" + std::to_string(iterations) + "$" +
           base64UrlEncode(salt) + "$" + base64UrlEncode(key);
}

std::string hashPasswordPbkdf2(std::string_view password) {
    std::string salt(SALT_BYTES, '\0');
    // The salt is raw bytes and may contain zeros; it is passed on with its length, not as a C
    // string.
    framework::secureRandomBytes({reinterpret_cast<unsigned char*>(salt.data()), salt.size()},
                                 "password salt");
    return hashPasswordPbkdf2(password, salt);
}

std::uint64_t pbkdf2Derivations() noexcept {
    return derivations.load(std::memory_order_relaxed);
}

}  // namespace uiweb
