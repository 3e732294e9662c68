#include "framework/util/ValueText.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace framework {
namespace {

using nlohmann::ordered_json;
using testing::fromBits;
using testing::loadTestData;

TEST(UtilValueText, FloatTextIsTheShortestThatReadsBack) {
    const auto rows = loadTestData("float_repr.json");
    ASSERT_GT(rows.size(), 500u);
    for (const auto& row : rows) {
        const std::string bits = row["bits"].get<std::string>();
        EXPECT_EQ(floatText(fromBits(bits)), row["repr"].get<std::string>()) << "bits " << bits;
    }
}

// Readings with few decimals (the common case of a meter) against an oracle of their own: the
// text reads back as the value, no text with fewer significant digits does, and it is written
// in fixed form with a decimal point.
TEST(UtilValueText, FloatTextOfFewDecimalsIsShortestFixed) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
    for (int i = 0; i < 20000; ++i) {
        const auto n = static_cast<std::int64_t>(next() % (std::uint64_t{1} << (i % 50 + 1)));
        double value = static_cast<double>(i % 3 == 0 ? -n : n) / kPow10[i % 5];
        if (i % 7 == 0) value = std::nextafter(value, 1e300);  // a neighbour of a short one
        if (value == 0.0 || !(std::fabs(value) >= 1e-4 && std::fabs(value) < 1e16)) continue;
        const std::string text = floatText(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        int shortest = 1;
        for (char buf[40];; ++shortest) {
            std::snprintf(buf, sizeof buf, "%.*g", shortest, value);
            if (std::strtod(buf, nullptr) == value) break;
        }
        int digits = 0;
        bool leading = true;
        for (char c : text) {
            if (c < '0' || c > '9') continue;
            if (leading && c == '0') continue;
            leading = false;
            ++digits;
        }
        // An integral value's ".0" counts as no digit; trailing zeros of an integer part do.
        const bool integral = text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0;
        if (integral) --digits;
        if (integral) {
            EXPECT_GE(digits, shortest) << text;
        } else {
            EXPECT_EQ(digits, shortest) << text;
        }
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
    }
}

// Around every power of ten a reading's digits reach (a digit more or less), whole and with
// decimals, against the shortest fixed text of the standard library.
TEST(UtilValueText, FloatTextAtEachDigitCount) {
    const auto expected = [](double value) {
        char buf[64];
        std::string text(buf,
                         std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr);
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    };
    double power = 1.0;
    for (int digits = 1; digits <= 16; ++digits, power *= 10.0) {
        for (const double whole : {power - 1.0, power, power + 1.0, 2.0 * power}) {
            for (const double scale : {1.0, 10.0, 100.0, 1000.0}) {
                for (const double sign : {1.0, -1.0}) {
                    const double value = sign * whole / scale;
                    if (value == 0.0 || std::fabs(value) >= 1e16) continue;
                    EXPECT_EQ(floatText(value), expected(value)) << whole << " / " << scale;
                    EXPECT_EQ(floatNumberText(value).view(), floatText(value));
                }
            }
        }
    }
    // Around the widest 32-bit count of digits.
    for (const double value : {4294967295.0, 4294967296.0, 429496729.5, 4294967.296}) {
        EXPECT_EQ(floatText(value), expected(value));
    }
}

TEST(UtilValueText, QuotedTextPicksQuotesAndEscapes) {
    for (const auto& row : loadTestData("str_repr.json")) {
        const std::string text = row["s"].get<std::string>();
        EXPECT_EQ(quotedText(text), row["repr"].get<std::string>()) << row["s"].dump();
    }
}

TEST(UtilValueText, ReprAndValueTextOfDynamicValues) {
    for (const auto& row : loadTestData("json_values.json")) {
        const auto value = ordered_json::parse(row["input"].get<std::string>());
        EXPECT_EQ(reprText(value), row["repr"].get<std::string>()) << row["input"];
        EXPECT_EQ(valueText(value), row["str"].get<std::string>()) << row["input"];
    }
}

TEST(UtilValueText, InvalidUtf8RendersAsSurrogateEscape) {
    // an invalid byte shows as the escape of its lone surrogate 0xDC00 + byte
    EXPECT_EQ(quotedText("a\xff"
                         "b"),
              "'a\\udcffb'");
    EXPECT_EQ(quotedText("\xc3"), "'\\udcc3'");                        // truncated sequence
    EXPECT_EQ(quotedText("\xc0\xaf"), "'\\udcc0\\udcaf'");             // overlong form
    EXPECT_EQ(quotedText("\xed\xa0\x80"), "'\\udced\\udca0\\udc80'");  // encoded surrogate
    EXPECT_EQ(quotedText(std::string_view("a\0b", 3)), "'a\\x00b'");
}

TEST(UtilValueText, ScalarOverloads) {
    EXPECT_EQ(reprText(true), "True");
    EXPECT_EQ(reprText(false), "False");
    EXPECT_EQ(reprText(42), "42");
    EXPECT_EQ(reprText(-7L), "-7");
    EXPECT_EQ(reprText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(reprText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(reprText(10.0), "10.0");
    EXPECT_EQ(reprText(0.1f), "0.10000000149011612");  // a float widens to double first
    EXPECT_EQ(reprText("Plug1"), "'Plug1'");           // a literal is a text, not a bool
    EXPECT_EQ(reprText(std::string("it's")), "\"it's\"");
    EXPECT_EQ(reprText(std::nullopt), "None");
    EXPECT_EQ(reprText(std::optional<double>{}), "None");
    EXPECT_EQ(reprText(std::optional<double>{2.5}), "2.5");
    EXPECT_EQ(reprText(std::vector<std::string>{"Plug1"}), "['Plug1']");
    EXPECT_EQ(reprText(std::vector<int>{}), "[]");
    EXPECT_EQ(valueText("Plug1"), "Plug1");
    EXPECT_EQ(valueText(std::optional<std::string>{}), "None");
    EXPECT_EQ(valueText(std::optional<std::string>{"x"}), "x");
    EXPECT_EQ(valueText(1e-5), "1e-05");
    EXPECT_EQ(valueText(ordered_json("x")), "x");
    EXPECT_EQ(reprText(ordered_json::binary({0x00, 'a', '\''})), "b\"\\x00a'\"");
}

TEST(UtilValueText, Containers) {
    EXPECT_EQ(bracketList({}), "[]");
    EXPECT_EQ(bracketList({"1", "'a'"}), "[1, 'a']");
    EXPECT_EQ(parenList({}), "()");
    EXPECT_EQ(parenList({"1"}), "(1,)");
    EXPECT_EQ(parenList({"1", "2"}), "(1, 2)");
    EXPECT_EQ(parenList({reprText(10.0), reprText("A")}), "(10.0, 'A')");
    EXPECT_EQ(braceMap({}), "{}");
    EXPECT_EQ(braceMap({{reprText("a"), "1"}, {"2", parenList({"None"})}}), "{'a': 1, 2: (None,)}");
}

TEST(UtilValueText, FormatTextRendersEveryArgumentAsValueText) {
    // every argument in its plain text form
    EXPECT_EQ(formatText("Plug {} ready: {}", "Plug1", true), "Plug Plug1 ready: True");
    EXPECT_EQ(formatText("{} {} {} {}", 10.0, std::nullopt, 1e16, -0.0), "10.0 None 1e+16 -0.0");
    EXPECT_EQ(formatText("{1}-{0} {{}}", "a", 2), "2-a {}");
    EXPECT_EQ(formatText("list {}", ordered_json::parse(R"(["Plug1", 1.5, null])")),
              "list ['Plug1', 1.5, None]");
    EXPECT_EQ(formatText(fmt::runtime("run {}"), std::string("time")), "run time");
    EXPECT_THROW(formatText(fmt::runtime("{} {}"), 1), fmt::format_error);
}

}  // namespace
}  // namespace framework
