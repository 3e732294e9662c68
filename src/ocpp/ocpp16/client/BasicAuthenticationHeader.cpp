/*
 * Builds and reads the HTTP Basic Authorization header. Encoding joins user and password with a
 * colon and writes them as base64; decoding takes the first Basic header and splits its text at
 * the first colon. The key interpretation says whether the key is the password itself or
 * hexadecimal digits for its bytes, so both directions need the same one. Input that cannot be
 * read throws std::invalid_argument.
 */
#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"

#include "framework/logging/LoggerLike.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace ocpp {

namespace {

// A character's position is its six-bit value. base64Encode indexes this text and base64Decode
// builds its reverse table from it, so the order must not change.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Three bytes become four characters of six bits each: "Man" gives "TWFu".
std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for each group of three bytes, begun or full: 4 bytes give (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size and not i < size - 2, which would wrap around for fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a byte of 0x80 or more could be sign-extended where char is signed and
        // spill over the bits of its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. The missing bits count as zero and '=' fills the group: "M" gives
    // "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// Padding is optional, as trailing '=' are dropped before decoding. Any other character outside
// the alphabet throws, including a space or a '=' in the middle.
std::string base64Decode(std::string_view text) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value[static_cast<unsigned char>(c)];
        if (v < 0) throw std::invalid_argument("Basic credentials are not base64");
        // At most 12 bits of the buffer are still wanted at a time; older ones shift out at the
        // top, which is well defined for unsigned.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // A byte is taken once eight bits are there, and bits left at the end are dropped. For
        // "TQ" the 12 bits give 1232 >> 4 = 77, which is 'M', and four bits remain unused.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Reads two digits per byte, in either case: "4a4B" gives "JK". An empty key gives an empty
// password.
std::string hexToBytes(const std::string& key) {
    // An even length also guarantees that key[i + 1] below is a digit of the key.
    if (key.size() % 2 != 0)
        throw std::invalid_argument("authorization key is not hexadecimal (odd number of digits)");
    std::string out;
    out.reserve(key.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < key.size(); i += 2) {
        const int high = digit(key[i]);
        const int low = digit(key[i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("authorization key is not hexadecimal");
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// Digits come out in upper case, so a key given as "4a" is read back from its header as "4A".
std::string bytesToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// An interpretation other than the two known ones throws instead of falling back to one of them.
bool isHex(std::string_view interpretation) {
    if (interpretation == KEY_INTERPRETATION_HEX) return true;
    if (interpretation == KEY_INTERPRETATION_UTF8) return false;
    throw std::invalid_argument("unknown key interpretation '" + std::string(interpretation) + "'");
}

// Sizes are compared first because std::equal reads as many characters of b as a has. The lambda
// takes unsigned char since std::tolower is undefined for negative values other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::pair<net::HeaderSet, std::string> base64EncodeBasicAuthenticationHeader(
    framework::LoggerLike& logger, const std::string& user, const std::string& key,
    std::string_view keyInterpretation) {
    // The reader splits at the first colon, so user "a:b" with password "c" would come back as
    // user "a" with password "b:c". A colon in the password does no harm.
    if (user.find(':') != std::string::npos)
        throw std::invalid_argument("a Basic authentication user name cannot hold ':'");
    const bool hex = isHex(keyInterpretation);
    const std::string password = hex ? hexToBytes(key) : key;
    // Logs the user and the interpretation, but not the key.
    logger.debug("[i] BASIC AUTHENTICATION FOR %s, KEY READ AS %s", user,
                 std::string(keyInterpretation));
    net::HeaderSet headers{{"Authorization", "Basic " + base64Encode(user + ":" + password)}};
    return {std::move(headers), std::string(keyInterpretation)};
}

std::tuple<std::string, std::string, std::string> base64DecodeBasicAuthenticationHeader(
    framework::LoggerLike& /*logger*/, const net::HeaderSet& headers,
    std::string_view keyInterpretation) {
    // Checked before the headers are searched, so an unknown interpretation throws even when there
    // is no header to read.
    const bool hex = isHex(keyInterpretation);
    for (const auto& [name, value] : headers) {
        if (!equalsIgnoringCase(name, "Authorization")) continue;
        std::string_view v = value;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        // Headers of another scheme are passed over and the search goes on. The space belongs to
        // the match, so a bare "Basic" is passed over too.
        if (v.size() < 6 || !equalsIgnoringCase(v.substr(0, 6), "Basic ")) continue;
        v.remove_prefix(6);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        // From here on this header decides the outcome: bad base64 or a missing colon throws, and
        // later headers are not tried.
        const std::string credentials = base64Decode(v);
        const auto colon = credentials.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("Basic credentials without ':'");
        // A view into credentials, valid only while that string lives; the returned tuple holds
        // copies.
        const std::string_view password = std::string_view(credentials).substr(colon + 1);
        return {credentials.substr(0, colon), hex ? bytesToHex(password) : std::string(password),
                std::string(keyInterpretation)};
    }
    throw std::invalid_argument("no Basic authentication header");
}

}  // namespace ocpp
