/*
 * Renders values by appending to one output string, which nested arrays and objects share through
 * recursion. Strings are decoded one code point at a time and escaped only where needed. Doubles
 * take up to three routes in order: integer arithmetic for at most three decimals, then the
 * shortest text of to_chars where its layout fits, then digits laid out by hand according to the
 * decimal exponent. The functions outside the unnamed namespaces mostly wrap these helpers, so a
 * change to a helper shows in each text form built on it.
 */
#include "framework/util/ValueText.hpp"

#include "framework/util/DecimalPairs.hpp"
#include "framework/util/UnicodePrintable.hpp"
#include "framework/util/Utf8.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace framework {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and padded with zeros: 0x1f with 2 digits
// takes shifts 4 and 0 and gives "1f", with 4 digits "001f".
void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void appendJoined(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
}

// A text holding both kinds of quote gets single quotes, and its own single quotes are then
// escaped.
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
            // Only the quote chosen as delimiter needs a backslash; the other kind stands as it
            // is.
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
            // The source bytes are copied, not encoded again. An invalid byte must not come here:
            // its code point is a surrogate and has to end up as an escape.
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
            // The range is tested on the unsigned byte because plain char may be signed, which
            // would make 0x80 and above negative. Those bytes are escaped too, as binary data has
            // no encoding to decode them by.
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
            out += floatNumberText(value.get<double>()).view();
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
                // Recursion goes as deep as the value is nested, and strings inside a container
                // are quoted at every depth.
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
    // The longest 64-bit texts, "-9223372036854775808" and "18446744073709551615", take 20
    // characters, so to_chars cannot run out of room and its error code needs no check.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string intText(std::uint64_t value) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

namespace {

// The decimal digits of `n` (at least 1) at `out`; the end of them. Their count from the bit
// width, then two digits a step from the last through the table of the hundred pairs.
template <class Unsigned>
char* decimalDigits(Unsigned n, char* out) noexcept {
    // Ends at 10^19, the highest power of ten that fits 64 bits. The estimate below reaches index
    // 19 at most: 64 * 1233 >> 12 = 19.
    static constexpr std::uint64_t kPow10[] = {1ULL,
                                               10ULL,
                                               100ULL,
                                               1000ULL,
                                               10000ULL,
                                               100000ULL,
                                               1000000ULL,
                                               10000000ULL,
                                               100000000ULL,
                                               1000000000ULL,
                                               10000000000ULL,
                                               100000000000ULL,
                                               1000000000000ULL,
                                               10000000000000ULL,
                                               100000000000000ULL,
                                               1000000000000000ULL,
                                               10000000000000000ULL,
                                               100000000000000000ULL,
                                               1000000000000000000ULL,
                                               10000000000000000000ULL};
    // log10 from log2 (1233 / 4096 below log10(2)), one up where n reaches the next power.
    const auto below = static_cast<std::size_t>((std::bit_width(n) * 1233) >> 12);
    // For 999 the bit width 10 gives below = 3, and 999 < 1000 leaves 3 digits; 1000 has the same
    // width but reaches the power, so 4. Zero would count as no digits at all, hence the
    // precondition of at least 1.
    const std::size_t count = below + (n >= kPow10[below] ? 1 : 0);
    char* const end = out + count;
    char* at = end;
    // 12345 writes "45", then "23", and leaves 1 for the single digit after the loop.
    while (n >= 100) {
        at -= 2;
        putDecimalPair(at, static_cast<std::size_t>(n % 100));
        n /= 100;
    }
    if (n >= 10) {
        putDecimalPair(at - 2, static_cast<std::size_t>(n));
    } else {
        at[-1] = static_cast<char>('0' + n);
    }
    return end;
}

// The text of a value with at most three decimals below 2^40 in magnitude (what meters read),
// written at `out`, or none. Its digits times 10^k form an exact integer n that reads back as the
// value; no other text with at most three decimals does (the value's neighbours lie closer than
// 0.001), so n with its trailing zeros dropped is the shortest text. The end of the text, or null.
char* fewDecimalsText(double value, char* out) {
    constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0};
    // The negated comparison turns NaN away along with large values. Zero leaves too, because
    // decimalDigits needs at least 1 and the integer would lose the sign of -0.0. None of the null
    // returns comes after a write, so the caller finds its buffer untouched.
    if (!(std::fabs(value) < 0x1p40) || value == 0.0) return nullptr;
    for (int k = 0; k <= 3; ++k) {
        const double scaled = value * kPow10[k];
        // Below 2^50 in magnitude: exact as a 64-bit integer when it is whole.
        const auto n = static_cast<std::int64_t>(scaled);
        if (static_cast<double>(n) != scaled) continue;
        // The product is rounded and can come out whole although the value has further decimals;
        // dividing back shows whether n really stands for it.
        if (k != 0 && static_cast<double>(n) / kPow10[k] != value) return nullptr;
        const std::uint64_t magnitude = static_cast<std::uint64_t>(n < 0 ? -n : n);
        if (n < 0) *out++ = '-';
        // The digits in place; the point then goes in before the last `decimals` of them.
        char* const first = out;
        // A meter's usual reading fits 32 bits, whose digits take fewer instructions (no
        // 64-bit division on a 32-bit board).
        char* end = magnitude <= std::numeric_limits<std::uint32_t>::max()
                        ? decimalDigits(static_cast<std::uint32_t>(magnitude), first)
                        : decimalDigits(magnitude, first);
        int decimals = k;
        // Rounding can hide a shorter form from an earlier pass: 4.35 * 100 gives
        // 434.99999999999994, so only k = 3 matches with n = 4350. Dropping the zero together with
        // one decimal leaves 435 with two, "4.35".
        while (decimals > 0 && end[-1] == '0') {
            --end;
            --decimals;
        }
        const auto count = static_cast<int>(end - first);
        if (count <= decimals) {
            // Below 1: "0.", the zeros after the point, the digits.
            const int shift = 2 + decimals - count;
            // For 0.005 there is one digit and three decimals, so shift is 4: the 5 moves to index
            // 4, four zeros fill the front and the point replaces the second, giving "0.005". The
            // ranges can overlap, as for 0.125 with three digits moved by 2, hence memmove.
            std::memmove(first + shift, first, static_cast<std::size_t>(count));
            std::memset(first, '0', static_cast<std::size_t>(shift));
            first[1] = '.';
            return end + shift;
        }
        // The decimals move one place right, last one first so that none is overwritten, and the
        // point takes the gap: "1234" with two decimals becomes "12.34". A whole number gets ".0"
        // instead, to keep it apart from an integer.
        switch (decimals) {
            case 0:
                end[0] = '.';
                end[1] = '0';
                return end + 2;
            case 1:
                end[0] = end[-1];
                end[-1] = '.';
                break;
            case 2:
                end[0] = end[-1];
                end[-1] = end[-2];
                end[-2] = '.';
                break;
            default:
                end[0] = end[-1];
                end[-1] = end[-2];
                end[-2] = end[-3];
                end[-3] = '.';
                break;
        }
        return end + 1;
    }
    return nullptr;
}

// The text floatNumberText gives, written at `text` (room for a NumberText's bytes); its end.
// Made in line in that one caller.
[[gnu::always_inline]] inline char* floatTextAt(double value, char* const text) {
    constexpr std::size_t kRoom = sizeof(NumberText::bytes);
    char* out = text;
    const auto put = [&out](const char* from, std::size_t count) {
        std::memcpy(out, from, count);
        out += count;
    };
    // NaN is written without a sign, and it has to leave before the conversions below, which
    // expect digits.
    if (std::isnan(value)) {
        put("nan", 3);
        return out;
    }
    if (std::isinf(value)) {
        if (value < 0) *out++ = '-';
        put("inf", 3);
        return out;
    }
    if (char* end = fewDecimalsText(value, text)) return end;

    // The shortest round-trip text, fixed where that is no longer than the exponent form: with a
    // decimal point it is already the form below; without one it is when it has at most 16
    // digits (a ".0" follows). Any other takes the way below.
    {
        // Without a format argument to_chars picks the shorter of fixed and exponent form, which
        // is not always the form wanted: 0.0001 comes as "1e-04" and is laid out again below. Zero
        // is settled here, "0" and "-0" gaining their ".0".
        out = std::to_chars(text, text + kRoom, value).ptr;
        const std::string_view fixed(text, static_cast<std::size_t>(out - text));
        if (fixed.find('e') == std::string_view::npos) {
            if (fixed.find('.') != std::string_view::npos) {
                return out;
            }
            // The sign is no digit and is left out of the count. 12345678901234568 has 17 digits
            // and goes on to become "1.2345678901234568e+16".
            if (fixed.size() - (fixed.front() == '-' ? 1 : 0) <= 16) {
                put(".0", 2);
                return out;
            }
        }
        // Rewinds, so that the rejected text is overwritten.
        out = text;
    }

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd
    char sci[40];
    const char* const sciEnd =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const bool negative = sci[0] == '-';
    // A double's shortest form has at most 17 digits, so this buffer and the 40 characters of
    // `sci` suffice.
    char digits[24];
    int n = 0;
    const char* at = sci + (negative ? 1 : 0);
    for (; *at != 'e'; ++at)
        if (*at != '.') digits[n++] = *at;
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a '+' is stepped over and a '-' is left for
    // it to read.
    std::from_chars(at + (at[1] == '+' ? 2 : 1), sciEnd, exponent);

    // value = 0.<digits> * 10^decpt; exponent form unless -4 < decpt <= 16.
    const int decpt = exponent + 1;
    const auto putDigits = [&put](const char* from, int count) {
        put(from, static_cast<std::size_t>(count));
    };
    if (negative) *out++ = '-';
    // 1e-05 has exponent -5, so decpt is -4 and it keeps the exponent form; 0.0001 has decpt -3
    // and is written out. At the upper end 1e15 has decpt 16 and is written out, while 1e16 has 17
    // and is not.
    if (decpt <= -4 || decpt > 16) {
        *out++ = digits[0];
        // A single digit takes no point: "1e+16", not "1.e+16".
        if (n > 1) {
            *out++ = '.';
            putDigits(digits + 1, n - 1);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int absExp = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits, as in "1e-05"; three-digit ones such as 308 follow
        // in full.
        if (absExp < 10) *out++ = '0';
        out = std::to_chars(out, text + kRoom, absExp).ptr;
    } else if (decpt <= 0) {
        // Digits "12" with decpt -3 give "0.", three zeros and "12": 0.00012.
        put("0.", 2);
        std::memset(out, '0', static_cast<std::size_t>(-decpt));
        out += -decpt;
        putDigits(digits, n);
    } else if (decpt >= n) {
        // The digits end before the units place and zeros fill up to it: "1" with decpt 16 gets 15
        // zeros, then ".0".
        putDigits(digits, n);
        std::memset(out, '0', static_cast<std::size_t>(decpt - n));
        out += decpt - n;
        put(".0", 2);
    } else {
        putDigits(digits, decpt);
        *out++ = '.';
        putDigits(digits + decpt, n - decpt);
    }
    return out;
}

}  // namespace

NumberText floatNumberText(double value) {
    NumberText result;
    // The size is the distance from the buffer's start to the returned end. The longest texts,
    // such as "-1.2345678901234567e-308", have 24 characters, well within 8 bits.
    result.size = static_cast<std::uint8_t>(floatTextAt(value, result.bytes) - result.bytes);
    return result;
}

std::string floatText(double value) {
    return std::string(floatNumberText(value).view());
}

std::string quotedText(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes may still make the string grow.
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
    // Only a string at the top is written bare. Inside an array or object it keeps its quotes, so
    // ["a"] gives "['a']".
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
    // The trailing comma marks a tuple of one, which would otherwise read as a value in
    // parentheses.
    if (rendered.size() == 1) out += ',';
    out += ')';
    return out;
}

std::string braceMap(const std::vector<std::pair<std::string, std::string>>& rendered) {
    std::string out = "{";
    // Pairs appear in the order given, and a repeated key is written again, not merged.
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
