/*
 * Checks the conversion of ISO 8601 text and the rule that decides from kernel clock values
 * whether the system time counts as synchronised. Both tests walk a table of cases under
 * SCOPED_TRACE, so a failure shows the row it came from. The second feeds synchronizedFrom plain
 * values, which keeps the rule independent of the machine, and then takes one real reading.
 */
#include "framework/util/DateTimeHelpers.hpp"
#include "framework/util/SystemTimeStatus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace framework {
namespace {

TEST(DateTimeHelpers, IsoToTimestampKeepsFractionsAndOffsets) {
    struct Case {
        const char* text;
        std::optional<double> seconds;  // none: refused
    };
    // The first five texts all mean noon UTC, apart from the fraction: 14:00 at +02:00 and 10:30
    // at -01:30 are both 12:00Z. The 2039 row exceeds 2147483647, the largest signed 32-bit value.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", 1714564800.0},
        {"2024-05-01T12:00:00.250Z", 1714564800.25},
        {"2024-05-01T14:00:00.125+02:00", 1714564800.125},
        {"2024-05-01T10:30:00-01:30", 1714564800.0},
        {"2024-05-01T13:00:00+0100", 1714564800.0},
        {"2039-05-01T12:00:00Z", 2187864000.0},
        {"2024-05-01T12:00:00+2", std::nullopt},
        {"2024-05-01T12:00:00+02:0x", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"12:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.seconds)
            EXPECT_DOUBLE_EQ(DateTimeHelpers::isoToTimestamp(c.text), *c.seconds);
        else
            EXPECT_THROW(DateTimeHelpers::isoToTimestamp(c.text), std::invalid_argument);
    }
}

TEST(KernelTimeStatus, SynchronisedOnlyWithARecentCorrection) {
    struct Case {
        const char* name;
        bool unsynchronized;
        long maxErrorUs;
        double age;
        bool expected;
    };
    // The rows fit a limit of 100000 + 500 per second of age: at age 600 an error of 400000 passes
    // and 400500 fails.
    const Case cases[] = {
        {"fresh correction", false, 20000, 0.0, true},
        {"unsynchronised state", true, 0, 600.0, false},
        {"within the age", false, 100000 + 600 * 500, 600.0, true},
        {"older than the age", false, 100000 + 601 * 500, 600.0, false},
        {"short age at start", false, 100000 + 41 * 500, 40.0, false},
        {"negative age", false, 0, -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KernelTimeStatus::synchronizedFrom(c.unsynchronized, c.maxErrorUs, c.age),
                  c.expected);
    }
    // The real reading answers without failing, whatever the machine's clock state.
    KernelTimeStatus status;
    EXPECT_GE(status.runningTime(), 0.0);
    (void)status.isSystemTimeSynchronized(600);
}

}  // namespace
}  // namespace framework
