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
        {"2024-02-29T23:59:59-0130", 1709256599.0},
        {"9999-12-31T23:59:59Z", 253402300799.0},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00:00Y", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stringToSeconds(c.text), c.seconds) << c.text;
}

// A text that is no date-time is not read as another one: no field carried into the next, no
// padding, no offset beyond a day, no year before the epoch's.
TEST(TimeText, RefusesWhatIsNoDateTime) {
    const char* const texts[] = {
        "2024-02-30T10:00:00Z",      "2023-02-29T10:00:00Z", "2024-06-31T00:00:00Z",
        "2024-13-45T25:61:61Z",      "2024-00-01T00:00:00Z", "2024-05-00T00:00:00Z",
        "2024-05-01T24:00:00Z",      "2024-05-01T12:60:00Z", "2024-05-01T12:00:60Z",
        "2024-05-01T12:00:00+99:99", "2024-05-01T12:00:00+24:00", "2024-05-01T12:00:00+01:60",
        "2024- 6- 1T 1: 2: 3Z",      "2024-+6-01T01:02:03Z", "0000-01-01T00:00:00Z",
        "1969-12-31T23:59:59Z",      "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+1:00",
        "+024-05-01T12:00:00Z",      "2024-05-01t12:00:00Z", "",
    };
    for (const char* text : texts) EXPECT_EQ(stringToSeconds(text), std::nullopt) << text;
}

}  // namespace
}  // namespace framework
