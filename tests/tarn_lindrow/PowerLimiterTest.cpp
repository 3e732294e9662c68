// The grid power limiter: the shares of the consumers under the total, ripple control and the
// current measured at the site's grid connection.

#include "domain/hub/PowerLimiter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using domain::PowerLimiter;

double share(const PowerLimiter& limiter, const char* consumer) {
    return limiter.getGridPowerPerConsumer().at(consumer).second;
}

TEST(PowerLimiter, RippleControlScalesEveryShareAndLiftingItRestoresThem) {
    PowerLimiter limiter(30000.0);
    limiter.updateConsumerRequest("A", {0.0, 10000.0});
    limiter.updateConsumerRequest("B", {0.0, 50000.0});
    struct Case {
        double percent;
        double a, b;
    };
    const Case cases[] = {{100.0, 10000.0, 20000.0},
                          {60.0, 6000.0, 12000.0},
                          {0.0, 0.0, 0.0},
                          {-5.0, 0.0, 0.0},
                          {100.0, 10000.0, 20000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        limiter.setAllowedPowerPercent(c.percent);
        EXPECT_DOUBLE_EQ(share(limiter, "A"), c.a);
        EXPECT_DOUBLE_EQ(share(limiter, "B"), c.b);
    }
    // Without a grid limit too: the shares are the requests scaled.
    PowerLimiter unlimited(std::numeric_limits<double>::infinity());
    unlimited.updateConsumerRequest("A", {0.0, 10000.0});
    unlimited.setAllowedPowerPercent(0.0);
    EXPECT_EQ(share(unlimited, "A"), 0.0);
}

// 32 A per phase at the connection (22080 W): the consumers may draw what it carries less the
// load that is not theirs (measured, less what they drew when it was measured), never more than
// it, and however much they were granted before.
TEST(PowerLimiter, TheSiteCurrentLimitsTheConsumersToWhatTheOtherLoadLeavesOfTheConnection) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.updateConsumerRequest("B", {0.0, 50000.0});
    limiter.updateGridCurrent(40.0, 40.0, 40.0, 0.0, 0.0);
    EXPECT_EQ(share(limiter, "A"), 50000.0);  // no connection current: no such limit
    EXPECT_EQ(limiter.siteLimit(), std::nullopt);
    // Before any reading the connection is the bound.
    PowerLimiter unread(std::numeric_limits<double>::infinity());
    unread.updateConsumerRequest("A", {0.0, 150000.0});
    unread.setGridConnectionCurrent(32.0);
    EXPECT_EQ(unread.siteLimit(), 22080.0);
    EXPECT_EQ(share(unread, "A"), 22080.0);
    limiter.setGridConnectionCurrent(32.0);

    struct Case {
        const char* what;
        double phases[3];       // A measured, at the time of the reports
        double drawnA, drawnB;  // W the consumers report
        double site;            // W the consumers may draw together
    };
    const Case cases[] = {
        // 31 A x 690 V = 21390 W, of which 10 kW the consumers': 11390 W other load.
        {"drawing less than granted", {31.0, 31.0, 31.0}, 4000.0, 6000.0, 22080.0 - 11390.0},
        {"the most loaded phase counts", {10.0, 31.0, 12.0}, 4000.0, 6000.0, 22080.0 - 11390.0},
        {"nothing else on the site", {20.0, 20.0, 20.0}, 6900.0, 6900.0, 22080.0},
        {"other load beyond the connection", {200.0, 0.0, 0.0}, 0.0, 0.0, 0.0},
    };
    double t = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t += 60.0;
        limiter.updateConsumerPower("A", c.drawnA, t);
        limiter.updateConsumerPower("B", c.drawnB, t);
        t += 10.0;
        limiter.updateGridCurrent(c.phases[0], c.phases[1], c.phases[2], t, t + 0.5);
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_DOUBLE_EQ(*limiter.siteLimit(), c.site);
        EXPECT_DOUBLE_EQ(share(limiter, "A") + share(limiter, "B"), c.site);
        EXPECT_LE(limiter.grantedGridPower(), 22080.0 + 1e-9);
    }
}

// A measurement is placed at its time against the reports, however late it comes: 10000 W of
// other load measured while the consumers drew nothing and handled after they report 12080 W
// leaves them 12080 W, not the whole connection (the site would draw 145 % of it). Where the
// consumers drew more than one figure around it the other load stays within what it allows; one
// that cannot be placed in time never lowers the other load.
TEST(PowerLimiter, AMeasurementCountsWhatTheConsumersDrewWhenItWasTaken) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.setGridConnectionCurrent(32.0);
    const double amps = 10000.0 / 690.0;  // 10 kW of other load, the consumers drawing nothing
    struct Step {
        const char* what;
        double at;                        // s
        std::optional<double> drawnA;     // W reported at `at`
        std::optional<double> phase;      // A measured on every phase
        std::optional<double> measuredAt; // when (none: not known)
        double site;                      // W
    };
    const double full = 22080.0;
    const Step steps[] = {
        {"the consumers draw nothing", 100.0, 0.0, std::nullopt, std::nullopt, full},
        {"measured at once", 101.0, std::nullopt, amps, 101.0, full - 10000.0},
        {"a report of 12080 W", 110.0, 12080.0, std::nullopt, std::nullopt, full - 10000.0},
        {"a reading behind the reports", 115.0, std::nullopt, amps, 105.0, full - 10000.0},
        {"the reading with the 12080 W in it", 116.0, std::nullopt, (10000.0 + 12080.0) / 690.0,
         114.0, full - 10000.0},
        {"the other load halves", 130.0, std::nullopt, (5000.0 + 12080.0) / 690.0, 129.0,
         full - 5000.0},
        // Taken while the report changed: 17080 W with the consumers at 12080 W or 0 W proves
        // 5000 W to 17080 W; the 5000 W known stays.
        {"a report of nothing", 140.0, 0.0, std::nullopt, std::nullopt, full - 5000.0},
        {"measured as the report changed", 141.0, std::nullopt, (5000.0 + 12080.0) / 690.0, 139.5,
         full - 5000.0},
        // Without a time, from the future or from before the reports kept it only ever adds:
        // 17080 W less the most they drew (12080 W) proves the 5000 W known, and a reading
        // that would leave more is not taken.
        {"a reading without a time", 150.0, std::nullopt, (5000.0 + 12080.0) / 690.0,
         std::nullopt, full - 5000.0},
        {"a reading from the future", 152.0, std::nullopt, 1000.0 / 690.0, 160.0, full - 5000.0},
        // 148 s after the newest reading: the connection is the bound again, and a reading
        // of 181 s ago does not stand for the other load.
        {"a report 150 s on: the reading has aged", 300.0, 0.0, std::nullopt, std::nullopt, full},
        {"a reading from before them", 301.0, std::nullopt, 1000.0 / 690.0, 120.0, full},
        {"the next reading placed in time", 310.0, std::nullopt, 3000.0 / 690.0, 309.0,
         full - 3000.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.drawnA) limiter.updateConsumerPower("A", *s.drawnA, s.at);
        if (s.phase) limiter.updateGridCurrent(*s.phase, *s.phase, *s.phase, s.measuredAt, s.at);
        if (!limiter.siteLimit()) {
            EXPECT_EQ(s.site, full);
            continue;
        }
        EXPECT_NEAR(*limiter.siteLimit(), s.site, 1e-6);
        EXPECT_NEAR(limiter.grantedGridPower(), s.site, 1e-6);
    }

    // Between measurements a report never lifts the limit (the last one was taken before that
    // power was drawn), nor lowers it.
    limiter.updateConsumerPower("A", 20000.0, 320.0);
    EXPECT_NEAR(*limiter.siteLimit(), full - 3000.0, 1e-6);
    limiter.setGridConnectionCurrent(std::nullopt);
    EXPECT_EQ(share(limiter, "A"), 50000.0);
}

// A reading that arrives after a newer one, however late, is placed at its time but only ever
// adds to the other load: 10 kW, then 20 kW (2080 W left); the reading taken at 105 s, when the
// other load was still 10 kW, arrives at 131 s and leaves the 2080 W.
TEST(PowerLimiter, AReadingOlderThanTheNewestNeverRaisesTheLimit) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.setGridConnectionCurrent(32.0);
    limiter.updateConsumerPower("A", 0.0, 100.0);
    struct Step {
        const char* what;
        double phase, measuredAt, at, site;
    };
    const Step steps[] = {
        {"10 kW", 10000.0 / 690.0, 101.0, 101.5, 12080.0},
        {"20 kW", 20000.0 / 690.0, 120.0, 120.5, 2080.0},
        {"10 kW taken before, arriving late", 10000.0 / 690.0, 105.0, 131.0, 2080.0},
        {"25 kW taken before: it adds", 25000.0 / 690.0, 110.0, 132.0, 0.0},
        {"a newer reading lowers it again", 15000.0 / 690.0, 133.0, 133.5, 7080.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        limiter.updateGridCurrent(s.phase, s.phase, s.phase, s.measuredAt, s.at);
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_NEAR(*limiter.siteLimit(), s.site, 1e-6);
        EXPECT_NEAR(share(limiter, "A"), s.site, 1e-6);
    }
}

// A meter that falls silent: its last reading bounds the consumers for READING_MAX_AGE, then
// the connection does; a clock that went back a day forgets it too. A reading that is already
// that old when it arrives is not taken.
TEST(PowerLimiter, ASilentMeterLeavesTheConnectionAsTheBound) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.setGridConnectionCurrent(32.0);
    limiter.updateConsumerPower("A", 0.0, 1000.0);
    const double amps = 10000.0 / 690.0;
    limiter.updateGridCurrent(amps, amps, amps, 1000.0, 1000.5);
    EXPECT_NEAR(*limiter.siteLimit(), 12080.0, 1e-6);
    limiter.expireGridReading(1000.0 + PowerLimiter::READING_MAX_AGE);
    EXPECT_NEAR(*limiter.siteLimit(), 12080.0, 1e-6);
    limiter.expireGridReading(1000.0 + PowerLimiter::READING_MAX_AGE + 1.0);
    EXPECT_EQ(*limiter.siteLimit(), 22080.0);
    EXPECT_EQ(share(limiter, "A"), 22080.0);

    limiter.updateGridCurrent(amps, amps, amps, 2000.0, 2000.5);
    EXPECT_NEAR(*limiter.siteLimit(), 12080.0, 1e-6);
    limiter.updateConsumerPower("A", 0.0, 2000.0 - 86400.0);
    EXPECT_EQ(*limiter.siteLimit(), 22080.0);

    limiter.updateGridCurrent(amps, amps, amps, 3000.0, 3000.0 + PowerLimiter::READING_MAX_AGE + 1.0);
    EXPECT_EQ(*limiter.siteLimit(), 22080.0);
}

}  // namespace
