#include "framework/util/ValueText.hpp"

#include "framework/util/UnicodePrintable.hpp"
#include "framework/util/Utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace framework {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendJoined(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
}

char chooseQuote(std::string_view text) {
    return text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos
               ? '"'
               : '\'';
}

void appendStrRepr(std::string& out, std::string_view text) {
    const char quote = chooseQuote(text);
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = decodeUtf8(text, pos);
        const char32_t cp = ch.codePoint;
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            if (c == quote || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (cp < 0x20 || cp == 0x7F) {
                out += "\\x";
                appendHex(out, cp, 2);
            } else {
                out += c;
            }
        } else if (ch.valid && isPrintableCodePoint(cp)) {
            out.append(text.substr(pos, ch.length));
        } else if (cp <= 0xFF) {
            out += "\\x";
            appendHex(out, cp, 2);
        } else if (cp <= 0xFFFF) {
            out += "\\u";
            appendHex(out, cp, 4);
        } else {
            out += "\\U";
            appendHex(out, cp, 8);
        }
        pos += ch.length;
    }
    out += quote;
}

void appendBytesRepr(std::string& out, const std::vector<std::uint8_t>& bytes) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const char quote = chooseQuote(view);
    out += 'b';
    out += quote;
    for (const std::uint8_t b : bytes) {
        const char c = static_cast<char>(b);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            appendHex(out, b, 2);
        } else {
            out += c;
        }
    }
    out += quote;
}

void appendRepr(std::string& out, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            out += kNoneText;
            return;
        case Type::boolean:
            out += value.get<bool>() ? "True" : "False";
            return;
        case Type::number_integer:
            out += intText(value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            out += intText(value.get<std::uint64_t>());
            return;
        case Type::number_float:
            out += floatText(value.get<double>());
            return;
        case Type::string:
            appendStrRepr(out, value.get_ref<const std::string&>());
            return;
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                appendRepr(out, item);
            }
            out += ']';
            return;
        }
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                appendStrRepr(out, key);
                out += ": ";
                appendRepr(out, item);
            }
            out += '}';
            return;
        }
        case Type::binary:
            appendBytesRepr(out, value.get_binary());
            return;
    }
}

}  // namespace

std::string boolText(bool value) {
    return value ? "True" : "False";
}

std::string intText(std::int64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string intText(std::uint64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string floatText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd
    char buf[40];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const bool negative = sci.front() == '-';
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

    // value = 0.<digits> * 10^decpt; exponent form unless -4 < decpt <= 16.
    const int decpt = exponent + 1;
    const int n = static_cast<int>(digits.size());
    std::string out;
    if (negative) out += '-';
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int absExp = exponent < 0 ? -exponent : exponent;
        if (absExp < 10) out += '0';
        out += std::to_string(absExp);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

std::string quotedText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendStrRepr(out, text);
    return out;
}

std::string reprText(const nlohmann::ordered_json& value) {
    std::string out;
    appendRepr(out, value);
    return out;
}

std::string valueText(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return reprText(value);
}

std::string bracketList(const std::vector<std::string>& rendered) {
    std::string out = "[";
    appendJoined(out, rendered);
    out += ']';
    return out;
}

std::string parenList(const std::vector<std::string>& rendered) {
    std::string out = "(";
    appendJoined(out, rendered);
    if (rendered.size() == 1) out += ',';
    out += ')';
    return out;
}

std::string braceMap(const std::vector<std::pair<std::string, std::string>>& rendered) {
    std::string out = "{";
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (i) out += ", ";
        out += rendered[i].first;
        out += ": ";
        out += rendered[i].second;
    }
    out += '}';
    return out;
}

}  // namespace framework
