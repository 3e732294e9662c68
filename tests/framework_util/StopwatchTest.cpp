/*
 * Drives a stopwatch with a hand-set clock, so that elapsed times are exact and no test has to
 * wait. start() returns the time since the previous start and begins anew; stop() ends the
 * measurement.
 */
#include "framework/util/Stopwatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace framework {
namespace {

TEST(UtilStopwatch, MeasuresOnTheGivenClock) {
    double now = 100.0;
    // The lambda captures now by reference, so each assignment below moves the watch's clock.
    Stopwatch watch([&now] { return now; });
    EXPECT_FALSE(watch.isStarted());
    EXPECT_DOUBLE_EQ(watch.elapsed(), 0.0);
    EXPECT_DOUBLE_EQ(watch.start(), 0.0);  // first start
    now = 102.5;
    EXPECT_DOUBLE_EQ(watch.elapsed(), 2.5);
    now = 104.0;
    EXPECT_DOUBLE_EQ(watch.start(), 4.0);  // since the previous start, and restarts
    EXPECT_DOUBLE_EQ(watch.elapsed(), 0.0);
    now = 904.0;
    EXPECT_DOUBLE_EQ(watch.elapsed(), 800.0);
    EXPECT_TRUE(watch.isStarted());
}

TEST(UtilStopwatch, RefusesEmptyClockAndDefaultClockIsMonotonic) {
    EXPECT_THROW(Stopwatch(std::function<double()>{}), std::invalid_argument);
    Stopwatch watch;
    watch.start();
    // Real time passes here by an unknown amount, so only the sign can be checked.
    EXPECT_GE(watch.elapsed(), 0.0);
}

TEST(Stopwatch, StopEndsTheMeasurementUntilTheNextStart) {
    double now = 5.0;
    Stopwatch watch([&now] { return now; });
    EXPECT_FALSE(watch.running());
    watch.start();
    now = 7.5;
    EXPECT_TRUE(watch.running());
    EXPECT_DOUBLE_EQ(watch.elapsed(), 2.5);
    watch.stop();
    EXPECT_FALSE(watch.running());
    EXPECT_DOUBLE_EQ(watch.elapsed(), 0.0);
    now = 9.0;
    // Without the stop, this would return 9.0 - 5.0 = 4.0.
    EXPECT_DOUBLE_EQ(watch.start(), 0.0) << "a start after a stop measures anew";
    now = 10.0;
    EXPECT_DOUBLE_EQ(watch.elapsed(), 1.0);
}

}  // namespace
}  // namespace framework
