#pragma once
// The text forms of values in logs, stored texts and messages, byte for byte: True / False,
// None, integers in decimal, floats as the shortest text that reads back as the same double
// (10.0, 1e-05), texts quoted with escapes, lists "['Plug1']", tuples "(1,)" and maps
// "{'a': 1}". Two forms of each value: reprText quotes texts, valueText writes them as they are.
// Strings are UTF-8; a byte that is not valid UTF-8 renders as the escape of the lone surrogate
// 0xDC00 + byte ('\udcff'), so nothing is lost or hidden.
//
//   reprText(true) == "True"            reprText(10.0) == "10.0"       reprText(1e16) == "1e+16"
//   reprText("it's") == "\"it's\""     valueText("abc") == "abc"        reprText(std::nullopt) ==
//   "None" reprText(json{{"a", {1, "x"}}}) == "{'a': [1, 'x']}" parenList({"1"}) == "(1,)"
//   formatText("Plug {} ready: {}", "Plug1", true)
//                                         == "Plug Plug1 ready: True"

#include "framework/util/FixedText.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace framework {

inline constexpr std::string_view kNoneText = "None";

// "True" / "False".
std::string boolText(bool value);
// Decimal integer text.
std::string intText(std::int64_t value);
std::string intText(std::uint64_t value);
// The shortest text that reads back as the same double, with ".0" for integral
// values, exponent form (1e-05, 1.5e+16) when the decimal exponent is below -4 or above 15,
// "inf", "-inf", "nan", "-0.0".
std::string floatText(double value);
// That text in a buffer of its own, for a caller that copies it on.
using NumberText = FixedText<48>;
NumberText floatNumberText(double value);
// A quoted text: single quotes unless the text holds ' and no ", backslash escapes for the
// quote, \\, \t, \n, \r, \xhh for other control characters, \xhh/\uhhhh/\Uhhhhhhhh for
// non-printable code points; printable non-ASCII stays as it is.
std::string quotedText(std::string_view text);

// The quoting form of a dynamic value: null -> None, booleans, ints, floats as above, strings
// quoted, arrays as lists "[1, 'a']", objects as maps "{'a': 1}" (key order kept), binary as
// bytes b'..'.
std::string reprText(const nlohmann::ordered_json& value);
// The plain form of a dynamic value: a string is its own text, anything else its reprText.
std::string valueText(const nlohmann::ordered_json& value);

// Containers of texts already rendered (by reprText or otherwise); nothing is quoted here.
// "[a, b]", "[]".
std::string bracketList(const std::vector<std::string>& rendered);
// "()", "(a,)", "(a, b)".
std::string parenList(const std::vector<std::string>& rendered);
// "{k: v, k2: v2}", "{}"; keys and values already rendered (a str key needs quotedText).
std::string braceMap(const std::vector<std::pair<std::string, std::string>>& rendered);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct TextFormatArg {
    using type = std::string;
};
}  // namespace detail

// The quoting form of C++ values: bool, integers (not plain char), floating point, anything
// convertible to std::string_view (quoted), std::nullopt / nullptr (None), std::optional<T>
// (None or the value), std::vector<T> (a list of the elements' quoting form).
template <class T>
std::string reprText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return boolText(value);
    } else if constexpr (std::is_same_v<T, char>) {
        static_assert(sizeof(T) == 0, "reprText: a char is neither text nor number; pass a string");
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return intText(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return intText(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return floatText(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return quotedText(std::string_view(value));
    } else if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
        return std::string(kNoneText);
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? reprText(*value) : std::string(kNoneText);
    } else if constexpr (detail::IsVector<T>::value) {
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(reprText(item));
        return bracketList(items);
    } else {
        static_assert(sizeof(T) == 0, "reprText: no text form for this type");
    }
}

// The plain form of C++ values: texts as they are, std::optional<text> as the text or None,
// anything else as reprText.
template <class T>
std::string valueText(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? valueText(*value) : std::string(kNoneText);
    } else {
        return reprText(value);
    }
}

// A template with plain "{}" / "{0}" fields, each argument rendered with valueText (texts go in
// unquoted; True, None, 10.0 in their text forms). "{{" and "}}"
// are literal braces. The template is checked at compile time; use fmt::runtime(text) for a
// template known only at run time (a bad one then throws fmt::format_error). For format specs
// such as {:.1f} use fmt::format on the numbers directly.
template <class... Args>
std::string formatText(fmt::format_string<typename detail::TextFormatArg<Args>::type...> format,
                       const Args&... args) {
    return fmt::format(format, valueText(args)...);
}

}  // namespace framework
