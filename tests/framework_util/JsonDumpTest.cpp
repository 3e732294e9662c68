/*
 * Checks the text jsonDump writes for different separators, indents, key orders and escaping, and
 * the values it refuses. Expected texts come from a data file for the main variants and from
 * literals for edge cases such as NaN, binary values and broken UTF-8.
 */
#include "framework/util/JsonDump.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace framework {
namespace {

using nlohmann::ordered_json;
using testing::loadTestData;

TEST(UtilJsonDump, WritesSpacedSeparatorsAndEscapesForEveryVariant) {
    const std::vector<std::pair<std::string, JsonDumpOptions>> variants = {
        {"dumps", {}},
        {"indent2", {.indent = 2}},
        {"indent0", {.indent = 0}},
        {"indent4_sorted", {.indent = 4, .sortKeys = true}},
        {"sorted", {.sortKeys = true}},
        {"no_ascii", {.ensureAscii = false}},
        {"compact", {.itemSeparator = ",", .keySeparator = ":"}},
    };
    // A row holds the JSON text under input and one expected output per variant, so a new variant
    // also needs a new column in the data.
    for (const auto& row : loadTestData("json_values.json")) {
        // ordered_json keeps the keys as written; plain json would sort them and hide the effect
        // of sortKeys.
        const auto value = ordered_json::parse(row["input"].get<std::string>());
        for (const auto& [column, options] : variants)
            EXPECT_EQ(jsonDump(value, options), row[column].get<std::string>())
                << column << " of " << row["input"];
    }
}

TEST(UtilJsonDump, NonFiniteFloatsAsNaNAndInfinityTokens) {
    const double inf = std::numeric_limits<double>::infinity();
    const ordered_json value = {
        {"a", std::numeric_limits<double>::quiet_NaN()}, {"b", inf}, {"c", -inf}};
    // json.dumps({"a": float("nan"), "b": float("inf"), "c": float("-inf")})
    EXPECT_EQ(jsonDump(value), R"({"a": NaN, "b": Infinity, "c": -Infinity})");
    EXPECT_THROW(jsonDump(value, {.allowNan = false}), std::invalid_argument);
    EXPECT_EQ(jsonDump(ordered_json{1.5}, {.allowNan = false}), "[1.5]");
}

TEST(UtilJsonDump, RefusesBinaryValuesAndNegativeIndents) {
    EXPECT_THROW(jsonDump(ordered_json::binary({1, 2})), std::invalid_argument);
    EXPECT_THROW(jsonDump(ordered_json::array(), {.indent = -1}), std::invalid_argument);
}

TEST(UtilJsonDump, InvalidUtf8BecomesSurrogateEscape) {
    const ordered_json value = std::string(
        "a\xff"
        "b");
    EXPECT_EQ(jsonDump(value), R"("a\udcffb")");
    EXPECT_EQ(jsonDump(value, {.ensureAscii = false}), R"("a\udcffb")");
}

}  // namespace
}  // namespace framework
