/*
 * Compares C++ renderings of values with the text Python gives for them. Large sets of floats,
 * strings and JSON values come from data files holding the input beside the expected text; edge
 * cases that JSON cannot carry are written out here. The container helpers take elements that are
 * already rendered, so the repr functions run first and their results are joined. formatPy puts
 * the str form of each argument into a format string.
 */
#include "framework/util/PyText.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace framework {
namespace {

using nlohmann::ordered_json;
using testing::fromBits;
using testing::loadTestData;

// Floats travel as hex bit patterns, so no decimal parsing on the way in can alter the value under
// test.
TEST(UtilPyText, FloatReprMatchesPython) {
    const auto rows = loadTestData("float_repr.json");
    // Stops the test if the data file has shrunk; a loop over few or no rows would pass without
    // proving much.
    ASSERT_GT(rows.size(), 500u);
    for (const auto& row : rows) {
        const std::string bits = row["bits"].get<std::string>();
        EXPECT_EQ(pyFloat(fromBits(bits)), row["repr"].get<std::string>()) << "bits " << bits;
    }
}

TEST(UtilPyText, StrReprMatchesPython) {
    for (const auto& row : loadTestData("str_repr.json")) {
        const std::string text = row["s"].get<std::string>();
        EXPECT_EQ(pyStrRepr(text), row["repr"].get<std::string>()) << row["s"].dump();
    }
}

TEST(UtilPyText, ReprAndStrOfDynamicValuesMatchPython) {
    for (const auto& row : loadTestData("json_values.json")) {
        // ordered_json keeps object keys in the order of the text, as a Python dict does; a
        // sorting JSON type would change the rendered order.
        const auto value = ordered_json::parse(row["input"].get<std::string>());
        EXPECT_EQ(pyRepr(value), row["repr"].get<std::string>()) << row["input"];
        EXPECT_EQ(pyStr(value), row["str"].get<std::string>()) << row["input"];
    }
}

TEST(UtilPyText, InvalidUtf8RendersAsSurrogateEscape) {
    // what Python shows for bytes decoded with errors="surrogateescape"
    EXPECT_EQ(pyStrRepr("a\xff"
                        "b"),
              "'a\\udcffb'");
    EXPECT_EQ(pyStrRepr("\xc3"), "'\\udcc3'");                        // truncated sequence
    EXPECT_EQ(pyStrRepr("\xc0\xaf"), "'\\udcc0\\udcaf'");             // overlong form
    EXPECT_EQ(pyStrRepr("\xed\xa0\x80"), "'\\udced\\udca0\\udc80'");  // encoded surrogate
    // The explicit length keeps the NUL inside the text; as a plain literal it would end after
    // "a".
    EXPECT_EQ(pyStrRepr(std::string_view("a\0b", 3)), "'a\\x00b'");
}

TEST(UtilPyText, ScalarOverloads) {
    EXPECT_EQ(pyRepr(true), "True");
    EXPECT_EQ(pyRepr(false), "False");
    EXPECT_EQ(pyRepr(42), "42");
    EXPECT_EQ(pyRepr(-7L), "-7");
    // Beyond the signed 64-bit range, so it must not pass through std::int64_t.
    EXPECT_EQ(pyRepr(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(pyRepr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(pyRepr(10.0), "10.0");
    EXPECT_EQ(pyRepr(0.1f), "0.10000000149011612");  // a float widens to double as in Python
    EXPECT_EQ(pyRepr("Plug1"), "'Plug1'");           // a literal is a text, not a bool
    EXPECT_EQ(pyRepr(std::string("it's")), "\"it's\"");
    EXPECT_EQ(pyRepr(std::nullopt), "None");
    EXPECT_EQ(pyRepr(std::optional<double>{}), "None");
    EXPECT_EQ(pyRepr(std::optional<double>{2.5}), "2.5");
    EXPECT_EQ(pyRepr(std::vector<std::string>{"Plug1"}), "['Plug1']");
    EXPECT_EQ(pyRepr(std::vector<int>{}), "[]");
    EXPECT_EQ(pyStr("Plug1"), "Plug1");
    EXPECT_EQ(pyStr(std::optional<std::string>{}), "None");
    EXPECT_EQ(pyStr(std::optional<std::string>{"x"}), "x");
    EXPECT_EQ(pyStr(1e-5), "1e-05");
    EXPECT_EQ(pyStr(ordered_json("x")), "x");
    // Binary values render as Python bytes. The single quote in the data switches the delimiters
    // to double quotes, so it needs no backslash.
    EXPECT_EQ(pyRepr(ordered_json::binary({0x00, 'a', '\''})), "b\"\\x00a'\"");
}

TEST(UtilPyText, Containers) {
    EXPECT_EQ(pyList({}), "[]");
    EXPECT_EQ(pyList({"1", "'a'"}), "[1, 'a']");
    EXPECT_EQ(pyTuple({}), "()");
    // One element keeps a trailing comma, which tells a tuple from a parenthesised value.
    EXPECT_EQ(pyTuple({"1"}), "(1,)");
    EXPECT_EQ(pyTuple({"1", "2"}), "(1, 2)");
    // Elements are inserted as they stand: the quotes around A come from pyRepr, not from pyTuple.
    EXPECT_EQ(pyTuple({pyRepr(10.0), pyRepr("A")}), "(10.0, 'A')");
    EXPECT_EQ(pyDict({}), "{}");
    EXPECT_EQ(pyDict({{pyRepr("a"), "1"}, {"2", pyTuple({"None"})}}), "{'a': 1, 2: (None,)}");
}

TEST(UtilPyText, FormatPyRendersLikeStrFormat) {
    // expected texts are Python's "...".format(...) of the same values
    EXPECT_EQ(formatPy("Plug {} ready: {}", "Plug1", true), "Plug Plug1 ready: True");
    // 1e16 is where Python's float text changes to exponent form, and negative zero keeps its
    // sign.
    EXPECT_EQ(formatPy("{} {} {} {}", 10.0, std::nullopt, 1e16, -0.0), "10.0 None 1e+16 -0.0");
    EXPECT_EQ(formatPy("{1}-{0} {{}}", "a", 2), "2-a {}");
    EXPECT_EQ(formatPy("list {}", ordered_json::parse(R"(["Plug1", 1.5, null])")),
              "list ['Plug1', 1.5, None]");
    EXPECT_EQ(formatPy(fmt::runtime("run {}"), std::string("time")), "run time");
    // fmt::runtime puts off the check of the format string until the call, so the missing second
    // argument shows as an exception.
    EXPECT_THROW(formatPy(fmt::runtime("{} {}"), 1), fmt::format_error);
}

}  // namespace
}  // namespace framework
