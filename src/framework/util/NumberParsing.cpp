#include "framework/util/NumberParsing.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace framework {

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoreCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> parseInt(std::string_view text) {
    text = trim(text);
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    // from_chars takes a leading '-' but not '+'
    const std::string_view number = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec != std::errc{} || result.ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseFloat(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (equalsIgnoreCase(text, "inf") || equalsIgnoreCase(text, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equalsIgnoreCase(text, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] | . digits, then an optional exponent; nothing else
    std::size_t pos = 0;
    const auto scanDigits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && isDigit(text[pos])) ++pos;
        return pos - start;
    };
    const std::size_t integerDigits = scanDigits();
    std::size_t fractionStart = pos, fractionDigits = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        fractionStart = pos;
        fractionDigits = scanDigits();
    }
    if (integerDigits + fractionDigits == 0) return std::nullopt;
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negativeExponent = text[pos] == '-';
            ++pos;
        }
        const std::size_t start = pos;
        if (scanDigits() == 0) return std::nullopt;
        for (std::size_t i = start; i < pos; ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
        if (negativeExponent) exponent = -exponent;
    }
    if (pos != text.size()) return std::nullopt;

    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the leading non-zero digit: >= 0 means too large, else too small.
        long long magnitude = -1;
        const std::size_t firstNonZero = text.find_first_not_of("0.");
        if (firstNonZero < integerDigits) {
            magnitude = static_cast<long long>(integerDigits - firstNonZero) - 1;
        } else if (firstNonZero != std::string_view::npos) {
            magnitude = -static_cast<long long>(firstNonZero - fractionStart) - 1;
        }
        value = magnitude + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace framework
