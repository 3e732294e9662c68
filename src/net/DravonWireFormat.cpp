/*
 * Turns messages into JSON text and back, and makes and verifies the time-stamped credential a
 * client presents for its id. Encoding wraps a message in an object and writes it through
 * dumpValue; decoding runs parseValue first and then holds the result to a strict set of keys and
 * types. Infinities survive the round trip because they are written as overflowing numbers and, on
 * reading, swapped for marker strings that are turned back after the parse. The credential
 * functions share one MAC helper, so the making and the verifying side hash the same bytes. No
 * state is kept between calls apart from constants.
 */
#include "net/DravonWireFormat.hpp"

#include "framework/logging/OutsideLog.hpp"

#include "framework/util/HexText.hpp"
#include "framework/util/JsonParse.hpp"
#include "net/Sha256.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace net {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxClientIdLength = 64;

// Stand-ins (JSON string contents) for non-finite numbers while nlohmann, which refuses them,
// parses; only used for texts that held such numbers.
constexpr std::string_view kPlusInf = R"(\u0000+inf)";
constexpr std::string_view kMinusInf = R"(\u0000-inf)";
constexpr std::string_view kNaN = R"(\u0000nan)";

// Searches depth first and stops at the first hit. Strings, booleans, null and integers can't be
// non-finite, so they fall to the default.
bool hasNonFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return !std::isfinite(value.get<double>());
        case Json::value_t::object:
        case Json::value_t::array:
            for (const auto& element : value)
                if (hasNonFinite(element)) return true;
            return false;
        default:
            return false;
    }
}

// Writes the same compact form as dump(), but walks containers itself so that it reaches each
// float inside them.
void dumpInto(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isinf(number)) {
                // 1e999 is valid JSON number syntax but lies beyond the largest double (about
                // 1.8e308), so a reader that converts it with strtod gets infinity back. NaN has
                // no such spelling: it goes on to dump(), which writes null.
                out += number > 0 ? "1e999" : "-1e999";
                return;
            }
            out += value.dump();
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                // Going through a Json string gives the key its quotes and escapes.
                out += Json(it.key()).dump();
                out += ':';
                dumpInto(out, it.value());
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                dumpInto(out, element);
            }
            out += ']';
            return;
        }
        default:
            out += value.dump();
    }
}

// Deliberately loose: it only finds where a run of number characters ends. A malformed finite run
// such as 1-2 is copied unchanged, and the parser that follows rejects it.
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every non-finite number outside strings replaced by its stand-in; false when
// there was none.
bool replaceNonFinite(std::string_view text, std::string& out) {
    bool replaced = false;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {  // copy the string with its escapes
            // A backslash skips the character after it, so an escaped quote doesn't end the
            // string. An unterminated string, or one ending in a backslash, can push i past the
            // end, hence the clamp before the copy.
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text.substr(start, i - start));
            continue;
        }
        auto token = [&](std::string_view word, std::string_view standIn) {
            if (text.substr(i, word.size()) != word) return false;
            out += '"';
            out += standIn;
            out += '"';
            i += word.size();
            replaced = true;
            return true;
        };
        if (token("-Infinity", kMinusInf) || token("Infinity", kPlusInf) || token("NaN", kNaN))
            continue;
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && isNumberChar(text[end])) ++end;
            const std::string number(text.substr(i, end - i));
            const double value = std::strtod(number.c_str(), nullptr);
            if (std::isinf(value)) {
                out += '"';
                out += value > 0 ? kPlusInf : kMinusInf;
                out += '"';
                replaced = true;
            } else {
                out += number;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return replaced;
}

void restoreNonFinite(Json& value) {
    // The constants hold the escape as written in JSON, six characters for the NUL, while parsed
    // strings hold the NUL itself. Decoding them once through the parser gives the form to compare
    // with.
    static const auto decoded = [](std::string_view text) {
        std::string quoted = "\"";
        quoted.append(text).push_back('"');
        return Json::parse(quoted).get<std::string>();
    };
    static const std::string plusInf = decoded(kPlusInf);
    static const std::string minusInf = decoded(kMinusInf);
    static const std::string nan = decoded(kNaN);
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == plusInf)
            value = std::numeric_limits<double>::infinity();
        else if (text == minusInf)
            value = -std::numeric_limits<double>::infinity();
        else if (text == nan)
            value = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    if (value.is_object() || value.is_array())
        for (auto& element : value) restoreNonFinite(element);
}

}  // namespace

// The plain dump() serves values with finite numbers only; the slower walk is taken just when it
// is needed.
std::string DravonWireFormat::dumpValue(const Json& value) {
    if (!hasNonFinite(value)) return value.dump();
    std::string out;
    dumpInto(out, value);
    return out;
}

// Tries the text unchanged first, so ordinary JSON is never rewritten. Only after a failure, and
// only if a non-finite number was found, is the rewritten text parsed. Failure is reported as a
// discarded value, which the caller must test for.
Json DravonWireFormat::parseValue(std::string_view text) {
    Json value = framework::parseJson<Json>(text, false);
    if (!value.is_discarded()) return value;
    std::string replaced;
    if (!replaceNonFinite(text, replaced)) return value;
    value = framework::parseJson<Json>(replaced, false);
    if (!value.is_discarded()) restoreNonFinite(value);
    return value;
}

// The ordered JSON type keeps the keys in the order they are set here.
std::string DravonWireFormat::encode(const DravonMessage& message) {
    nlohmann::ordered_json frame = nlohmann::ordered_json::object();
    frame["messageType"] = message.messageType;
    frame["payload"] = message.payload;
    frame["isResponse"] = message.isResponse;
    return dumpValue(frame);
}

// Throws std::invalid_argument for anything but an object with the three known keys. Only
// messageType is required; without payload or isResponse the message keeps its default for that
// field.
DravonMessage DravonWireFormat::decode(std::string_view text) {
    auto frame = parseValue(text);
    if (frame.is_discarded()) throw std::invalid_argument("not valid JSON");
    if (!frame.is_object()) throw std::invalid_argument("not a JSON object");
    DravonMessage message;
    bool typed = false;
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (it.key() == "messageType") {
            if (!it->is_string() || it->get_ref<const std::string&>().empty())
                throw std::invalid_argument("messageType is not a non-empty text");
            message.messageType = it->get<std::string>();
            typed = true;
        } else if (it.key() == "payload") {
            if (!it->is_object()) throw std::invalid_argument("payload is not an object");
            // Moving is fine because frame is local and this element isn't read again.
            message.payload = std::move(*it);
        } else if (it.key() == "isResponse") {
            if (!it->is_boolean()) throw std::invalid_argument("isResponse is not a boolean");
            message.isResponse = it->get<bool>();
        } else {
            throw std::invalid_argument("unknown key '" + framework::OutsideLog::peerText(it.key()) + "'");
        }
    }
    if (!typed) throw std::invalid_argument("messageType is missing");
    return message;
}

// Doesn't check the id; clientIdOf gives it back only if it meets the rules there.
std::string DravonWireFormat::targetOf(std::string_view clientId) {
    std::string target;
    target.reserve(clientId.size() + 1);
    target += '/';
    target.append(clientId);
    return target;
}

// An empty result means the target was refused. The limit of 64 applies after the slash is
// removed, and a query or a second slash fails the character test: "/cam-1" gives "cam-1",
// "/cam-1?x" gives nothing.
std::string DravonWireFormat::clientIdOf(std::string_view target) {
    if (target.empty() || target.front() != '/') return {};
    target.remove_prefix(1);
    if (target.empty() || target.size() > kMaxClientIdLength) return {};
    for (char c : target) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return {};
    }
    return std::string(target);
}

namespace {

// The newline keeps id and time apart: without it, id "a1" at 23 and id "a" at 123 would both hash
// "a123".
std::string credentialMac(std::string_view secret, std::string_view clientId, std::int64_t millis) {
    const std::string message = std::string(clientId) + "\n" + std::to_string(millis);
    return framework::hexText(hmacSha256(secret, message));
}

constexpr std::string_view kBearer = "Bearer ";

}  // namespace

std::string DravonWireFormat::authorizationOf(std::string_view secret, std::string_view clientId,
                                              std::int64_t millis) {
    return std::string(kBearer) + std::to_string(millis) + "." +
           credentialMac(secret, clientId, millis);
}

// Returns the time only when the MAC matches this secret and client id. How old the time may be,
// and whether it was used before, isn't tested here and is left to the caller.
std::optional<std::int64_t> DravonWireFormat::authorizationTime(std::string_view authorization,
                                                                std::string_view secret,
                                                                std::string_view clientId) {
    if (!authorization.starts_with(kBearer)) return std::nullopt;
    authorization.remove_prefix(kBearer.size());
    const auto dot = authorization.find('.');
    // At most 18 digits: any such time fits a 64-bit integer.
    if (dot == 0 || dot == std::string_view::npos || dot > 18) return std::nullopt;
    // With "1700" before the dot, millis runs through 1, 17, 170 and 1700. A sign is refused as a
    // non-digit, so the time is never negative.
    std::int64_t millis = 0;
    for (const char c : authorization.substr(0, dot)) {
        if (c < '0' || c > '9') return std::nullopt;
        millis = millis * 10 + (c - '0');
    }
    const std::string expected = credentialMac(secret, clientId, millis);
    const auto mac = authorization.substr(dot + 1);
    // The sizes must be compared first, since CRYPTO_memcmp reads expected.size() bytes from both
    // sides. Its running time doesn't depend on where the bytes differ, so it doesn't reveal how
    // much of a guessed MAC was right.
    if (mac.size() != expected.size() ||
        CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    return millis;
}

}  // namespace net
