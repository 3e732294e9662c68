/*
 * Checks rounding to n digits and to a 64-bit integer, with ties going to the even neighbour. The
 * first test reads inputs and results as bit patterns from a data file, where a result can also be
 * the word "overflow"; the second covers the integer limits and non-finite input directly.
 */
#include "framework/util/Rounding.hpp"

#include "framework_util/TestData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace framework {
namespace {

using testing::fromBits;
using testing::loadTestData;
using testing::toBits;

TEST(UtilRounding, RoundsHalfEvenOnTheExactBinaryValue) {
    const auto rows = loadTestData("round.json");
    ASSERT_GT(rows.size(), 400u);
    for (const auto& row : rows) {
        const double x = fromBits(row["x"].get<std::string>());
        const int n = row["n"].get<int>();
        const std::string expected = row["result"].get<std::string>();
        // This marker must be handled before fromBits sees it, as it is no hex number and
        // std::stoull would throw.
        if (expected == "overflow") {
            EXPECT_THROW(roundHalfEven(x, n), std::overflow_error) << x << ", " << n;
            continue;
        }
        const double result = roundHalfEven(x, n);
        // NaN equals nothing, itself included, and has many bit patterns, so only its kind is
        // checked.
        if (std::isnan(fromBits(expected))) {
            EXPECT_TRUE(std::isnan(result));
        } else {
            // bit comparison: tells -0.0 from 0.0
            EXPECT_EQ(toBits(result), toBits(fromBits(expected)))
                << "round(" << x << ", " << n << ") gave " << result << ", expected "
                << fromBits(expected);
        }
    }
}

TEST(UtilRounding, ToIntIsHalfEvenAndRefusesNonFinite) {
    EXPECT_EQ(roundHalfEvenToInt(0.5), 0);
    EXPECT_EQ(roundHalfEvenToInt(1.5), 2);
    EXPECT_EQ(roundHalfEvenToInt(2.5), 2);
    EXPECT_EQ(roundHalfEvenToInt(-2.5), -2);
    EXPECT_EQ(roundHalfEvenToInt(-2.51), -3);
    // -2^63 is exactly the smallest std::int64_t and fits; +2^63 is one above the largest and must
    // throw.
    EXPECT_EQ(roundHalfEvenToInt(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(roundHalfEvenToInt(9223372036854775808.0), std::overflow_error);
    EXPECT_THROW(roundHalfEvenToInt(std::numeric_limits<double>::infinity()), std::overflow_error);
    EXPECT_THROW(roundHalfEvenToInt(std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
}

}  // namespace
}  // namespace framework
