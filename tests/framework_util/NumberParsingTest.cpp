/*
 * Runs parseInt and parseFloat over tables of texts from data files, where a null result column
 * means the text must be refused. Floats are compared by bit pattern, NaN apart, and embedded NUL
 * characters are tested with literals.
 */
#include "framework/util/NumberParsing.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace framework {
namespace {

using testing::fromBits;
using testing::loadTestData;
using testing::toBits;

TEST(UtilNumberParsing, IntAcceptsPlainDecimalText) {
    for (const auto& row : loadTestData("parse_int.json")) {
        const std::string text = row["s"].get<std::string>();
        const auto result = parseInt(text);
        if (row["value"].is_null()) {
            EXPECT_FALSE(result.has_value()) << "'" << text << "' gave " << result.value_or(0);
        } else {
            ASSERT_TRUE(result.has_value()) << "'" << text << "'";
            EXPECT_EQ(*result, row["value"].get<std::int64_t>()) << "'" << text << "'";
        }
    }
}

TEST(UtilNumberParsing, FloatAcceptsPlainDecimalText) {
    for (const auto& row : loadTestData("parse_float.json")) {
        const std::string text = row["s"].get<std::string>();
        const auto result = parseFloat(text);
        if (row["bits"].is_null()) {
            EXPECT_FALSE(result.has_value()) << "'" << text << "' gave " << result.value_or(0);
        } else if (row["bits"] == "nan") {
            // NaN never equals itself and has many bit patterns, so it gets a token of its own in
            // the data.
            ASSERT_TRUE(result.has_value()) << "'" << text << "'";
            EXPECT_TRUE(std::isnan(*result)) << "'" << text << "'";
        } else {
            ASSERT_TRUE(result.has_value()) << "'" << text << "'";
            // Comparing bits tells -0.0 from 0.0 and catches an error in the last binary digit,
            // which a tolerant comparison would let through.
            EXPECT_EQ(toBits(*result), toBits(fromBits(row["bits"].get<std::string>())))
                << "'" << text << "'";
        }
    }
}

// The lengths are passed explicitly because a string_view made from a plain literal would end at
// the NUL. The literal 12\0 is split from 3 since \03 would be one octal escape.
TEST(UtilNumberParsing, RefusesEmbeddedNul) {
    // a string_view may carry a NUL that a C parser would stop at
    EXPECT_FALSE(parseInt(std::string_view("12\0"
                                           "3",
                                           4))
                     .has_value());
    EXPECT_FALSE(parseFloat(std::string_view("1.5\0", 4)).has_value());
}

}  // namespace
}  // namespace framework
