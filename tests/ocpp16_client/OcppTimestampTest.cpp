/*
 * Checks the text getOcppTimestamp returns, through a table of epoch seconds given as doubles and
 * through one chrono time point, which must come out in the same UTC form.
 */
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

struct Case {
    // Seconds since 1970, negative before it. The fractions used (.25, .5, .125) are exact in a
    // double, so the expected milliseconds don't depend on rounding.
    double epochSeconds;
    const char* text;
};

class OcppTimestamp : public ::testing::TestWithParam<Case> {};

// A whole second has no fraction at all, not ".000". Before 1970 the fraction still counts
// forward: -1.5 is second -2 plus 500 ms, hence 23:59:58.500.
TEST_P(OcppTimestamp, WritesUtcWithMillisecondsOnlyWhenPresent) {
    EXPECT_EQ(ocpp::getOcppTimestamp(GetParam().epochSeconds), GetParam().text);
}

// Past 2038 too: the board's time_t is 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, OcppTimestamp,
                         ::testing::Values(Case{0, "1970-01-01T00:00:00Z"},
                                           Case{1714564800.25, "2024-05-01T12:00:00.250Z"},
                                           Case{2147483648, "2038-01-19T03:14:08Z"},
                                           Case{4102444799, "2099-12-31T23:59:59Z"},
                                           Case{-1.5, "1969-12-31T23:59:58.500Z"},
                                           Case{9000000000.125, "2255-03-14T16:00:00.125Z"},
                                           // Beyond a clock's span (1677 to 2262) and beyond
                                           // four-digit years: held at their ends.
                                           Case{10000000000, "2286-11-20T17:46:40Z"},
                                           Case{-10000000000, "1653-02-10T06:13:20Z"},
                                           Case{1e300, "9999-12-31T23:59:59.999Z"},
                                           Case{-1e300, "0000-01-01T00:00:00Z"},
                                           Case{std::numeric_limits<double>::quiet_NaN(),
                                                "1970-01-01T00:00:00Z"}));

TEST(OcppTimestampTimePoint, MatchesTheSecondsForm) {
    using namespace std::chrono;
    // The sum has millisecond resolution, so the 7 ms survive and must be zero-padded to ".007";
    // the date is a leap day.
    const auto time = sys_days{year{2040} / 2 / 29} + hours(6) + milliseconds(7);
    EXPECT_EQ(ocpp::getOcppTimestamp(time), "2040-02-29T06:00:00.007Z");
}

}  // namespace
