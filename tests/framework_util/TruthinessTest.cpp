/*
 * Checks two different questions about a JSON value: whether it counts as true, and whether it
 * holds nothing. They part on false and 0, which are not truthy and yet not empty.
 */
#include "framework/util/Truthiness.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace framework {
namespace {

using nlohmann::ordered_json;

TEST(UtilTruthiness, IsTruthyIsFalseOnlyForNullZeroAndEmpty) {
    // expected: false only for null, false, zeros and empty texts and containers
    for (const auto& row : testing::loadTestData("truthiness.json")) {
        const auto value = ordered_json::parse(row["input"].get<std::string>());
        EXPECT_EQ(isTruthy(value), row["truthy"].get<bool>()) << row["input"];
    }
    // JSON text cannot express NaN or binary values, so they are built here. NaN is truthy because
    // it does not equal zero.
    EXPECT_TRUE(isTruthy(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(isTruthy(-0.0));
    EXPECT_FALSE(isTruthy(ordered_json::binary({})));
    // Length decides, not content: a single zero byte is enough.
    EXPECT_TRUE(isTruthy(ordered_json::binary({0})));
}

// Only null and zero-length texts, arrays and objects are empty; a blank or a contained null
// already counts as content.
TEST(UtilTruthiness, IsEmptyValue) {
    const struct {
        const char* input;
        bool empty;
    } cases[] = {
        {"null", true},    {"\"\"", true},
        {"[]", true},      {"{}", true},
        {"false", false},  {"0", false},
        {"0.0", false},    {"\" \"", false},
        {"[null]", false}, {"{\"a\": null}", false},
        {"true", false},   {"\"0\"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isEmptyValue(ordered_json::parse(c.input)), c.empty) << c.input;
}

}  // namespace
}  // namespace framework
