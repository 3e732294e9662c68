/*
 * Formats log text from a printf-style format and typed arguments, checking each conversion
 * against the kind of its argument. tryFormatPrintf parses the format from left to right, collects
 * flags, width and precision in a FormatSpec and passes the argument to the helper for its
 * conversion, which appends to the output. Helpers that can reject an argument return false and
 * set an error text, which ends the parse. formatPrintfArgs turns such an error into a readable
 * entry that still shows the format and the arguments.
 */
#include "framework/logging/PrintfFormat.hpp"

#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace framework {
namespace {

// One parsed conversion specification. A width of 0 asks for no padding. An unset precision
// differs from 0: for floats the first means 6 decimals, the second none.
struct FormatSpec {
    bool left = false;     // '-'
    bool plus = false;     // '+'
    bool blank = false;    // ' '
    bool alternate = false;  // '#'
    bool zero = false;     // '0'
    std::size_t width = 0;
    std::optional<std::size_t> precision;
};

// Type names for the error messages only; signed and unsigned integers share one name.
std::string_view typeName(const LogArg& arg) {
    switch (arg.kind()) {
        case LogArg::Kind::Text:
            return "str";
        case LogArg::Kind::Bool:
            return "bool";
        case LogArg::Kind::Int:
        case LogArg::Kind::UInt:
            return "int";
        case LogArg::Kind::Float:
            return "float";
        case LogArg::Kind::None:
            return "NoneType";
        case LogArg::Kind::Object:
            return "object";
    }
    return "object";
}

// Number of UTF-8 code points (continuation bytes do not count).
std::size_t codePoints(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

// The first `limit` code points of `text`.
std::string_view firstCodePoints(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
            // The cut falls on the first byte of the code point after the limit, so the last one
            // kept stays whole: "aéb" with limit 2 is cut before byte 3 and gives "aé".
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// Width is measured in code points, not bytes: "né" has three bytes but two code points, so width
// 5 adds three spaces. A body longer than the width is never cut.
void pad(std::string& out, std::string_view body, const FormatSpec& fmtSpec) {
    const std::size_t length = codePoints(body);
    if (fmtSpec.width <= length) {
        out += body;
    } else if (fmtSpec.left) {
        out += body;
        out.append(fmtSpec.width - length, ' ');
    } else {
        out.append(fmtSpec.width - length, ' ');
        out += body;
    }
}

// Expects a code point below 0x110000, which appendChar checks first. For example 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An integer as sign and magnitude digits.
struct IntegerText {
    // The sign stays apart from the digits so that zeros can later be put between the two.
    bool negative = false;
    std::string digits;
};

// Conversions other than o, x and X are decimal, so 255 gives "ff" for x and "255" for d, i or u.
std::string magnitudeDigits(std::uint64_t magnitude, char conversion) {
    switch (conversion) {
        case 'o':
            return fmt::format("{:o}", magnitude);
        case 'x':
            return fmt::format("{:x}", magnitude);
        case 'X':
            return fmt::format("{:X}", magnitude);
        default:
            return fmt::format("{}", magnitude);
    }
}

// Reads an integer argument for d i u o x X c and *; `allowFloat` lets a float truncate.
bool integerOf(const LogArg& arg, char conversion, bool allowFloat, IntegerText& result,
               std::string& error) {
    std::int64_t value = 0;
    switch (arg.kind()) {
        case LogArg::Kind::Bool:
            // One digit reads the same in all the bases, so the conversion is not needed here.
            result.digits = arg.boolean() ? "1" : "0";
            return true;
        case LogArg::Kind::Int:
            value = arg.integer();
            result.negative = value < 0;
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude 2^63 does not fit in a signed one.
            result.digits = magnitudeDigits(
                value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                          : static_cast<std::uint64_t>(value),
                conversion);
            return true;
        case LogArg::Kind::UInt:
            result.digits = magnitudeDigits(arg.unsignedInteger(), conversion);
            return true;
        case LogArg::Kind::Float: {
            // Floats are let through only for d, i and u, so the digits produced below can be
            // plain decimal.
            if (!allowFloat) {
                error = fmt::format("%{} format: an integer is required, not float", conversion);
                return false;
            }
            const double number = arg.floating();
            if (std::isnan(number)) {
                error = "cannot convert float NaN to integer";
                return false;
            }
            if (std::isinf(number)) {
                error = "cannot convert float infinity to integer";
                return false;
            }
            // Truncates toward zero: -3.9 becomes 3 with the negative flag. -0.5 becomes -0.0,
            // which is not less than zero, so it prints as 0 without a sign.
            const double truncated = std::trunc(number);
            result.negative = truncated < 0;
            // %.0f prints the exact decimal value of an integral double.
            char buffer[400];
            // The largest finite double has 309 digits before the point, which fits the buffer.
            // fabs keeps the sign out of the digits.
            std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(truncated));
            result.digits = buffer;
            return true;
        }
        case LogArg::Kind::Object:
            // An object counts as an integer only if it can supply one; otherwise it falls through
            // to the type error.
            if (arg.objectInteger(value)) {
                result.negative = value < 0;
                result.digits = magnitudeDigits(
                    value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                              : static_cast<std::uint64_t>(value),
                    conversion);
                return true;
            }
            [[fallthrough]];
        default:
            if (allowFloat) {
                error = fmt::format("%{} format: a real number is required, not {}", conversion,
                                    typeName(arg));
            } else {
                error = fmt::format("%{} format: an integer is required, not {}", conversion,
                                    typeName(arg));
            }
            return false;
    }
}

// Builds the number from the inside out: precision zeros, sign and base prefix, zero fill, then
// spaces. The order matters, since precision counts digits alone while width counts the prefix
// too. "%+.3d" with 7 gives "+007".
void appendInteger(std::string& out, const IntegerText& number, char conversion, const FormatSpec& fmtSpec) {
    std::string digits = number.digits;
    if (fmtSpec.precision && digits.size() < *fmtSpec.precision) {
        digits.insert(0, *fmtSpec.precision - digits.size(), '0');
    }
    std::string prefix;
    if (number.negative) {
        prefix = "-";
    } else if (fmtSpec.plus) {
        prefix = "+";
    } else if (fmtSpec.blank) {
        prefix = " ";
    }
    // The prefix follows Python rather than C: octal gets "0o", and zero gets a prefix too, so
    // "%#x" with 0 gives "0x0".
    if (fmtSpec.alternate) {
        if (conversion == 'o') prefix += "0o";
        if (conversion == 'x') prefix += "0x";
        if (conversion == 'X') prefix += "0X";
    }
    const std::size_t length = prefix.size() + digits.size();
    // Zeros go between prefix and digits: "%#08x" with 255 has length 4 and gets four zeros,
    // giving "0x0000ff". The length then equals the width, so pad adds nothing. Left alignment
    // turns zero fill off.
    if (fmtSpec.width > length && !fmtSpec.left && fmtSpec.zero) {
        digits.insert(0, fmtSpec.width - length, '0');
    }
    pad(out, prefix + digits, fmtSpec);
}

// Accepts whatever has a numeric value, including booleans and objects that supply an integer.
// Integers beyond 2^53 may be rounded to the nearest double.
bool floatOf(const LogArg& arg, double& value, std::string& error) {
    std::int64_t integer = 0;
    switch (arg.kind()) {
        case LogArg::Kind::Bool:
            value = arg.boolean() ? 1.0 : 0.0;
            return true;
        case LogArg::Kind::Int:
            value = static_cast<double>(arg.integer());
            return true;
        case LogArg::Kind::UInt:
            value = static_cast<double>(arg.unsignedInteger());
            return true;
        case LogArg::Kind::Float:
            value = arg.floating();
            return true;
        case LogArg::Kind::Object:
            if (arg.objectInteger(integer)) {
                value = static_cast<double>(integer);
                return true;
            }
            [[fallthrough]];
        default:
            error = fmt::format("must be real number, not {}", typeName(arg));
            return false;
    }
}

// Leaves the layout to snprintf by rebuilding a C format, with width and precision passed as
// arguments. "%-8.2f" becomes "%-*.*f" with 8 and 2, so 3.14159 gives "3.14" and four spaces.
void appendFloat(std::string& out, double value, char conversion, const FormatSpec& fmtSpec) {
    std::string format = "%";
    if (fmtSpec.left) format += '-';
    if (fmtSpec.plus) format += '+';
    if (fmtSpec.blank) format += ' ';
    if (fmtSpec.alternate) format += '#';
    if (fmtSpec.zero) format += '0';
    // The limit also keeps the cast from size_t to int within range.
    const int width = static_cast<int>(std::min<std::size_t>(fmtSpec.width, 4096));
    const int precision = static_cast<int>(std::min<std::size_t>(fmtSpec.precision.value_or(6), 4096));
    format += "*.*";
    format += conversion;
    // The first call only measures, as a wide field or a large value can need far more room than a
    // fixed buffer.
    const int needed = std::snprintf(nullptr, 0, format.c_str(), width, precision, value);
    if (needed <= 0) return;
    const std::size_t start = out.size();
    // snprintf also writes a terminating zero, so the string gets one byte more for the call and
    // loses it again afterwards.
    out.resize(start + static_cast<std::size_t>(needed) + 1);
    std::snprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format.c_str(), width,
                  precision, value);
    out.resize(start + static_cast<std::size_t>(needed));
}

// Takes either a text of exactly one code point or an integer used as a code point. Floats,
// objects and longer texts are refused.
bool appendChar(std::string& out, const LogArg& arg, const FormatSpec& fmtSpec, std::string& error) {
    std::string body;
    if (arg.kind() == LogArg::Kind::Text && codePoints(arg.text()) == 1) {
        body = arg.text();
    } else if (arg.kind() == LogArg::Kind::Int || arg.kind() == LogArg::Kind::UInt ||
               arg.kind() == LogArg::Kind::Bool) {
        // A negative integer is mapped to 0x110000, the first value out of range, so a single
        // comparison below rejects both negative and too large numbers.
        const std::uint64_t value =
            arg.kind() == LogArg::Kind::Bool  ? static_cast<std::uint64_t>(arg.boolean())
            : arg.kind() == LogArg::Kind::Int ? (arg.integer() < 0 ? std::uint64_t{0x110000}
                                                                   : static_cast<std::uint64_t>(
                                                                         arg.integer()))
                                              : arg.unsignedInteger();
        if (value >= 0x110000) {
            error = "%c arg not in range(0x110000)";
            return false;
        }
        appendUtf8(body, static_cast<std::uint32_t>(value));
    } else {
        error = "%c requires int or char";
        return false;
    }
    pad(out, body, fmtSpec);
    return true;
}

}  // namespace

// Appends to out as it goes, so after a false return, or an exception from a value's formatter,
// out may hold a partial text that the caller must discard.
bool tryFormatPrintf(std::string_view format, std::span<const LogArg> args, std::string& out,
                     std::string& error) {
    // One position serves width, precision and value, so arguments are taken in that order:
    // "%*.*f" with 8, 2 and 3.14159 gives four spaces and "3.14".
    std::size_t next = 0;
    const auto takeArg = [&](const LogArg*& arg) {
        if (next >= args.size()) {
            error = "not enough arguments for format string";
            return false;
        }
        arg = &args[next++];
        return true;
    };
    const auto takeCount = [&](std::size_t& count, bool& negative) {
        const LogArg* arg = nullptr;
        if (!takeArg(arg)) return false;
        if (arg->kind() != LogArg::Kind::Int && arg->kind() != LogArg::Kind::UInt &&
            arg->kind() != LogArg::Kind::Bool) {
            error = "* wants int";
            return false;
        }
        // An unsigned value is limited before the cast, as a huge one would otherwise turn
        // negative and be read as left alignment.
        std::int64_t value = arg->kind() == LogArg::Kind::Int    ? arg->integer()
                             : arg->kind() == LogArg::Kind::Bool ? arg->boolean()
                                                                 : static_cast<std::int64_t>(
                                                                       std::min<std::uint64_t>(
                                                                           arg->unsignedInteger(),
                                                                           4096));
        negative = value < 0;
        count = static_cast<std::size_t>(std::min<std::int64_t>(negative ? -value : value, 4096));
        return true;
    };

    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        i = percent + 1;
        if (i >= format.size()) {
            error = "incomplete format";
            return false;
        }
        // Only a percent sign right after the first is a literal one; "%5%" goes on to the switch
        // and ends as an unsupported character.
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (format[i] == '(') {
            error = "format requires a mapping";
            return false;
        }
        FormatSpec fmtSpec;
        // Flags may come in any order and repeat. Zeros are taken here too, so in "%08d" the 0 is
        // a flag and the width starts at 8.
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '-') {
                fmtSpec.left = true;
            } else if (c == '+') {
                fmtSpec.plus = true;
            } else if (c == ' ') {
                fmtSpec.blank = true;
            } else if (c == '#') {
                fmtSpec.alternate = true;
            } else if (c == '0') {
                fmtSpec.zero = true;
            } else {
                break;
            }
        }
        if (i < format.size() && format[i] == '*') {
            bool negative = false;
            if (!takeCount(fmtSpec.width, negative)) return false;
            // As in C, a negative width argument means left alignment with its magnitude as the
            // width.
            if (negative) fmtSpec.left = true;
            ++i;
        } else {
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                // Limiting after each digit keeps a long run of digits from overflowing: "99999"
                // reaches 4096 at the fourth digit and stays there.
                fmtSpec.width = std::min<std::size_t>(fmtSpec.width * 10 + (format[i] - '0'), 4096);
                ++i;
            }
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            std::size_t precision = 0;
            if (i < format.size() && format[i] == '*') {
                bool negative = false;
                if (!takeCount(precision, negative)) return false;
                // A negative precision argument counts as 0, not as an absent precision.
                if (negative) precision = 0;
                ++i;
            } else {
                while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                    precision = std::min<std::size_t>(precision * 10 + (format[i] - '0'), 4096);
                    ++i;
                }
            }
            // Set even when no digits follow the point, so "%.f" prints no decimals instead of the
            // default six.
            fmtSpec.precision = precision;
        }
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
        // Length modifiers have been skipped because the argument knows its own type. A format
        // ending before its conversion, such as "%5" or "%l", stops here.
        if (i >= format.size()) {
            error = "incomplete format";
            return false;
        }
        const char conversion = format[i];
        // Zero-based position of the conversion character for the error message; for "%y" it is 1.
        const std::size_t index = i;
        ++i;
        const LogArg* arg = nullptr;
        switch (conversion) {
            case 's':
            case 'r':
            case 'a': {
                if (!takeArg(arg)) return false;
                std::string text;
                if (conversion == 's') {
                    arg->appendStr(text);
                } else {
                    arg->appendRepr(text);
                }
                std::string_view body = text;
                // Precision shortens the text before width pads it, so "%5.2s" with "abc" gives
                // three spaces and "ab".
                if (fmtSpec.precision) body = firstCodePoints(body, *fmtSpec.precision);
                pad(out, body, fmtSpec);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                if (!takeArg(arg)) return false;
                IntegerText number;
                // "%d" with 3.9 prints 3, while "%x" with 3.9 is an error.
                const bool allowFloat = conversion == 'd' || conversion == 'i' || conversion == 'u';
                if (!integerOf(*arg, conversion, allowFloat, number, error)) return false;
                appendInteger(out, number, conversion, fmtSpec);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                if (!takeArg(arg)) return false;
                double value = 0;
                if (!floatOf(*arg, value, error)) return false;
                appendFloat(out, value, conversion, fmtSpec);
                break;
            }
            case 'c':
                if (!takeArg(arg)) return false;
                if (!appendChar(out, *arg, fmtSpec, error)) return false;
                break;
            default:
                error = fmt::format("unsupported format character '{}' (0x{:x}) at index {}",
                                    conversion, static_cast<unsigned char>(conversion), index);
                return false;
        }
    }
    // Surplus arguments are an error even though the whole format was converted, so a forgotten
    // conversion shows up in the log.
    if (next < args.size()) {
        error = "not all arguments converted during string formatting";
        return false;
    }
    return true;
}

std::string formatPrintfArgs(std::string_view format, std::span<const LogArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::string error;
    // Only exceptions derived from std::exception are turned into text here; others pass to the
    // caller, and LoggerLike::writeFormatted catches them.
    try {
        if (tryFormatPrintf(format, args, out, error)) return out;
    } catch (const std::exception& e) {
        // A value's own formatter failed.
        error = e.what();
    }
    // Replaces the partial output with the raw format, so the entry can still be traced to its
    // call.
    out.assign(format);
    out += " [log format error: ";
    out += error;
    out += "; arguments: (";
    for (std::size_t n = 0; n < args.size(); ++n) {
        if (n > 0) out += ", ";
        // Each argument has its own try, so one that cannot be printed does not hide the ones
        // after it.
        try {
            args[n].appendRepr(out);
        } catch (const std::exception&) {
            out += "<unprintable>";
        }
    }
    // A single argument gets a trailing comma, as in a Python tuple.
    if (args.size() == 1) out += ',';
    out += ")]";
    return out;
}

}  // namespace framework
