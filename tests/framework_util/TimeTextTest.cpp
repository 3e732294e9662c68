#include "framework/util/TimeText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace framework {
namespace {

// Dates past January 2038 matter on the board, whose time_t is 32 bits.
TEST(TimeText, ReadsDatesOnBothSidesOf2038) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-05-01T12:00:00Z", 1714564800.0},
        {"2024-05-01T14:00:00.5+02:00", 1714564800.5},
        {"2038-01-19T03:14:07Z", 2147483647.0},
        {"2038-01-19T03:14:08Z", 2147483648.0},
        {"2099-01-01T00:00:00Z", 4070908800.0},
        {"2024-02-30T00:00:00Z", 1709251200.0},  // carried into March, as timegm does
        {"2024-13-01T00:00:00Z", 1735689600.0},  // month 13 is January of the next year
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00:00Y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stringToSeconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace framework
