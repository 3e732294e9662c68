/*
 * Printf-style formatting is checked through tables that pair an expected text with a call to
 * formatPrintf(). The first table covers successful conversions, including values that plain
 * printf cannot take, such as optionals, vectors, JSON, enums and exceptions. The second covers
 * mismatches, where the result carries the format and a reason instead of an exception. The loops
 * compare whole texts for successes but search only for the reason in failures.
 */
#include "framework/logging/PrintfFormat.hpp"

#include <boost/describe/enum.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace framework {
namespace {

enum class UnitState { IDLE, LINKED };
// Describing the enum makes its names available, so %s writes LINKED while %d writes 1. PlainCode
// is not described and falls back to its number, 7.
BOOST_DESCRIBE_ENUM(UnitState, IDLE, LINKED)

enum class PlainCode { A = 7 };

struct Throwing {};

}  // namespace
}  // namespace framework

template <>
struct fmt::formatter<framework::Throwing> : fmt::formatter<std::string_view> {
    auto format(const framework::Throwing&, fmt::format_context&) const -> fmt::format_context::iterator {
        // Throwing from a formatter stands for any value whose text cannot be made. The message
        // has to turn up as the reason in the error marker.
        throw std::runtime_error("no text today");
    }
};

namespace framework {
namespace {

// The call is wrapped in a function because each case passes different argument types, which a
// plain table row could not hold.
struct Case {
    std::string expected;
    std::function<std::string()> format;
};

// Expected texts: the printf conversions with values in their text forms.
TEST(LoggingPrintf, FormatsPrintfStyleConversions) {
    // Precision applies before width: for %05.3d, 5 becomes 005 and then 00005. A sign counts
    // towards the width, so -5 with %04x gives -005. A negative star width aligns to the left, so
    // -5 and 42 give "42" and three blanks. Rounding of an exact half goes to the even digit, so
    // 2.5 with %.0f gives 2. The precision of %s counts characters, not bytes, so %.2s keeps two
    // whole accented letters.
    const std::vector<Case> cases = {
        {"CPC connected after 3 tries", [] { return formatPrintf("%s connected after %i tries", "CPC", 3); }},
        {"True None False", [] { return formatPrintf("%s %s %s", true, nullptr, false); }},
        {"10.0 1e+16 0.1 1e-05", [] { return formatPrintf("%s %s %s %s", 10.0, 1e16, 0.1, 1e-05); }},
        {"3 -3 1", [] { return formatPrintf("%d %d %i", 3.99, -3.99, true); }},
        {"1000000000000000019884624838656", [] { return formatPrintf("%d", 1e30); }},
        {"18446744073709551615 -9223372036854775808",
         [] { return formatPrintf("%s %d", std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()); }},
        {"00005|-3   |-0003", [] { return formatPrintf("%05.3d|%-05d|%05d", 5, -3, -3); }},
        {"+3.14|  5.0|1.000000", [] { return formatPrintf("%+.2f|%5.1f|%f", 3.14159, 5.0, true); }},
        {"0o10 0XFF -ff  0xff -005", [] { return formatPrintf("%#o %#X %x %#5x %04x", 8, 255, -255, 255, -5); }},
        {"abc|   ab|cd   |   ab", [] { return formatPrintf("%.3s|%5s|%-5s|%05s", "abcdef", "ab", "cd", "ab"); }},
        {"\"it's\" 'a'", [] { return formatPrintf("%r %r", "it's", std::string("a")); }},
        {"A é", [] { return formatPrintf("%c %c", 65, "é"); }},
        {"+0  5 2 1.234568e+04 1e-05 3.", [] { return formatPrintf("%+d % d %.0f %e %g %#.0f", 0, 5, 2.5, 12345.678, 0.00001, 3.0); }},
        {"   42|42   |3.14", [] { return formatPrintf("%*d|%-*d|%.*f", 5, 42, -5, 42, 2, 3.14159); }},
        {"5 7", [] { return formatPrintf("%ld %hd", 5, 7); }},
        {"éè", [] { return formatPrintf("%.2s", "éèà"); }},
        {"100% done", [] { return formatPrintf("100%% done"); }},
        {"None 2.5 x", [] { return formatPrintf("%s %s %s", std::optional<int>{}, std::optional<double>{2.5}, 'x'); }},
        {"[1, 2] ['a', 'b'] []", [] { return formatPrintf("%s %s %s", std::vector<int>{1, 2}, std::vector<std::string>{"a", "b"}, std::vector<double>{}); }},
        {"{'a': 1, 'b': [True, None]}", [] { return formatPrintf("%s", nlohmann::ordered_json::parse(R"({"a":1,"b":[true,null]})")); }},
        {"LINKED 1 7", [] { return formatPrintf("%s %d %s", UnitState::LINKED, UnitState::LINKED, PlainCode::A); }},
        {"boom", [] { return formatPrintf("%s", std::runtime_error("boom")); }},
        {"None", [] { return formatPrintf("%s", static_cast<const char*>(nullptr)); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format(), c.expected);
}

TEST(LoggingPrintf, MismatchWritesTheFormatWithAMarkerInsteadOfThrowing) {
    // One case is compared in full to pin down the layout: the unexpanded format, then the reason,
    // then the arguments as a tuple, in which a single element keeps its trailing comma.
    EXPECT_EQ(formatPrintf("%d tries", "abc"),
              "%d tries [log format error: %d format: a real number is required, not str; "
              "arguments: ('abc',)]");
    // Surplus arguments are an error just like missing ones, even when the format has no
    // placeholder. The index in the unsupported character message counts from zero, so the q in
    // "%q" is at 1.
    const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
        {"not enough arguments for format string", [] { return formatPrintf("%s and %s", 1); }},
        {"not all arguments converted", [] { return formatPrintf("%s", 1, 2); }},
        {"not all arguments converted", [] { return formatPrintf("no placeholder", 1); }},
        {"unsupported format character 'q' (0x71) at index 1", [] { return formatPrintf("%q", 1); }},
        {"incomplete format", [] { return formatPrintf("50%", 1); }},
        {"format requires a mapping", [] { return formatPrintf("%(name)s", 1); }},
        {"%x format: an integer is required, not float", [] { return formatPrintf("%x", 2.5); }},
        {"cannot convert float NaN to integer", [] { return formatPrintf("%d", std::nan("")); }},
        {"%c requires int or char", [] { return formatPrintf("%c", "ab"); }},
        {"must be real number, not NoneType", [] { return formatPrintf("%f", std::nullopt); }},
        {"no text today", [] { return formatPrintf("%s", Throwing{}); }},
    };
    for (const auto& [reason, format] : cases) {
        const std::string text = format();
        // Searching for the marker together with the start of the reason ties the two to each
        // other, while the arguments that follow may vary without breaking the case.
        EXPECT_NE(text.find("[log format error: " + reason), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace framework
