// The grid power limiter: the shares of the consumers under the total, ripple control and the
// current measured at the site's grid connection.

#include "domain/hub/PowerLimiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace {

using domain::PowerLimiter;

double share(const PowerLimiter& limiter, const char* consumer) {
    return limiter.getGridPowerPerConsumer().at(consumer).second;
}

// The wall clock `offset` seconds off the monotonic clock at monotonic `t`.
PowerLimiter::Clocks clocks(double t, double offset = 0.0) { return {.wall = t + offset, .monotonic = t}; }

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

TEST(PowerLimiter, ARequestThatIsNotANumberKeepsTheLastRequest) {
    PowerLimiter limiter(30000.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    limiter.updateConsumerRequest("A", {0.0, 18000.0});
    limiter.updateConsumerRequest("B", {0.0, nan});
    EXPECT_DOUBLE_EQ(share(limiter, "A"), 18000.0);
    EXPECT_DOUBLE_EQ(share(limiter, "B"), 0.0) << "a first request that is not a number asks nothing";
    for (const domain::Range& request : {domain::Range{0.0, nan}, domain::Range{nan, 16000.0}}) {
        limiter.updateConsumerRequest("A", request);
        EXPECT_DOUBLE_EQ(share(limiter, "A"), 18000.0);
    }
    limiter.updateConsumerRequest("A", {0.0, 9000.0});
    EXPECT_DOUBLE_EQ(share(limiter, "A"), 9000.0);
}

// 32 A per phase at the connection (22080 W): the consumers may draw what it carries less the
// load that is not theirs (measured, less what they drew when it was measured), never more than
// it, and however much they were granted before.
TEST(PowerLimiter, TheSiteCurrentLimitsTheConsumersToWhatTheOtherLoadLeavesOfTheConnection) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.updateConsumerRequest("B", {0.0, 50000.0});
    limiter.updateGridCurrent(40.0, 40.0, 40.0, 0.0, clocks(0.0));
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
        // Arriving once the reports of its time are in.
        limiter.updateGridCurrent(c.phases[0], c.phases[1], c.phases[2], t,
                                  clocks(t + PowerLimiter::REPORT_SPREAD + 0.5));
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
        {"the other load halves", 131.5, std::nullopt, (5000.0 + 12080.0) / 690.0, 129.0,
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
        // 148 s after the newest reading the other load known still holds, and a reading of
        // 181 s ago only adds.
        {"a report 150 s on: the reading has aged", 300.0, 0.0, std::nullopt, std::nullopt, full - 5000.0},
        {"a reading from before them", 301.0, std::nullopt, 1000.0 / 690.0, 120.0, full - 5000.0},
        {"the next reading placed in time", 311.5, std::nullopt, 3000.0 / 690.0, 309.0,
         full - 3000.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.drawnA) limiter.updateConsumerPower("A", *s.drawnA, s.at);
        if (s.phase) limiter.updateGridCurrent(*s.phase, *s.phase, *s.phase, s.measuredAt, clocks(s.at));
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

// A reading taken as the consumers' power falls, before their report of the fall has come,
// proves no lower other load: with 10 kW beside a plug at 12080 W on a 32 A connection the plug
// falls to 2080 W, and the meter's 12080 W at 120.2 s, arriving before the report, would leave
// the plug the whole connection (145 % of it with the 10 kW). What a reading proves lower counts
// once the reports of its time are in (REPORT_SPREAD on); what it proves higher counts at once.
TEST(PowerLimiter, AReadingAheadOfTheReportsOfAFallLowersNothingUntilTheyAreIn) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.setGridConnectionCurrent(32.0);
    struct Step {
        const char* what;
        double at;
        std::optional<double> drawnA;      // W reported at `at`
        std::optional<double> other;       // W of other load measured (beside `plug`) ...
        double plug = 0.0;                 // ... with the plug's W
        std::optional<double> measuredAt;  // none: only a check of the reading's age
        double site;
    };
    const double full = 22080.0;
    const Step steps[] = {
        {"the plug at 12080 W", 100.0, 12080.0, std::nullopt, 0.0, std::nullopt, full},
        {"10 kW beside it", 101.5, std::nullopt, 10000.0, 12080.0, 101.0, full - 10000.0},
        {"the plug falls to 2080 W: a reading before the report", 120.4, std::nullopt, 10000.0, 2080.0, 120.2,
         full - 10000.0},
        {"the report of the fall", 121.0, 2080.0, std::nullopt, 0.0, std::nullopt, full - 10000.0},
        {"the reports of its time are in", 122.5, std::nullopt, std::nullopt, 0.0, std::nullopt, full - 10000.0},
        {"the other load falls to 4 kW: not yet proven", 140.2, std::nullopt, 4000.0, 2080.0, 140.0, full - 10000.0},
        {"proven once the reports of its time are in", 142.5, std::nullopt, std::nullopt, 0.0, std::nullopt,
         full - 4000.0},
        {"a rise counts at once", 150.2, std::nullopt, 15000.0, 2080.0, 150.0, full - 15000.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.drawnA) limiter.updateConsumerPower("A", *s.drawnA, s.at);
        if (s.other) {
            const double phase = (*s.other + s.plug) / 690.0;
            limiter.updateGridCurrent(phase, phase, phase, s.measuredAt, clocks(s.at));
        }
        if (!s.drawnA && !s.other) (void)limiter.superviseGridReading(s.at);
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_NEAR(*limiter.siteLimit(), s.site, 1e-6);
        EXPECT_NEAR(share(limiter, "A"), std::min(s.site, 50000.0), 1e-6);
    }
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
        {"a newer reading lowers it again", 15000.0 / 690.0, 133.0, 135.5, 7080.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        limiter.updateGridCurrent(s.phase, s.phase, s.phase, s.measuredAt, clocks(s.at));
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_NEAR(*limiter.siteLimit(), s.site, 1e-6);
        EXPECT_NEAR(share(limiter, "A"), s.site, 1e-6);
    }
}

// 15 kW of other load on a 32 A connection leaves the plugs 7080 W. Neither a step of the hub's
// wall clock nor a silent or slow meter lets them draw more: every second of the hour the plugs'
// limit stays within what the last known other load leaves; the meter stamps its readings on
// the device's wall clock. Without a connection current there is no site limit, but the other
// load is known (the control hub tells it).
TEST(PowerLimiter, ClockStepsAndSilenceNeverRaiseTheSiteLimitAboveWhatTheLastOtherLoadLeaves) {
    constexpr double kYears3 = 3.0 * 365.0 * 86400.0;
    constexpr double kEpoch = 1.8e9;
    struct Case {
        const char* what;
        double interval;              // s between readings; 0: one reading only
        double (*offset)(double t);   // the wall clock against the monotonic one at t
        bool connection;
    };
    const Case cases[] = {
        {"the hub's clock set back 1 h", 10.0, [](double t) { return t < 300.0 ? 0.0 : -3600.0; }, true},
        {"corrected from +3 y after 5 min", 10.0, [](double t) { return t < 300.0 ? kYears3 : 0.0; }, true},
        {"set 3 y back", 10.0, [](double t) { return t < 300.0 ? 0.0 : -kYears3; }, true},
        {"silence after one reading", 0.0, [](double) { return 0.0; }, true},
        {"a reading every 90 s", 90.0, [](double) { return 0.0; }, true},
        {"no connection current", 10.0, [](double) { return 0.0; }, false},
    };
    const double amps = 15000.0 / 690.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PowerLimiter limiter(std::numeric_limits<double>::infinity());
        limiter.updateConsumerRequest("A", {0.0, 150000.0});
        if (c.connection) limiter.setGridConnectionCurrent(32.0);
        int told = 0;
        for (int t = 0; t <= 3600; ++t) {
            const auto now = clocks(kEpoch + t, c.offset(t));
            limiter.updateConsumerPower("A", 0.0, now.monotonic);
            const bool reads = c.interval > 0.0 ? t % static_cast<int>(c.interval) == 0 : t == 0;
            if (reads) {
                const auto reading = limiter.updateGridCurrent(amps, amps, amps, now.wall, now);
                ASSERT_EQ(reading.use, PowerLimiter::GridReading::Use::Taken) << t << " s: " << reading.note;
            }
            if (t % 5 == 0 && limiter.superviseGridReading(now.monotonic)) ++told;
            ASSERT_NEAR(limiter.otherLoad().value_or(0.0), 15000.0, 1e-6) << t << " s";
            if (!c.connection) {
                ASSERT_EQ(limiter.siteLimit(), std::nullopt);
                continue;
            }
            ASSERT_LE(share(limiter, "A"), 7080.0 + 1e-6) << t << " s";
            ASSERT_GE(share(limiter, "A"), 7080.0 - 1e-6) << t << " s";
        }
        // A silent meter is told once; one that reports every 90 s at most until its interval
        // is known.
        if (c.interval == 0.0)
            EXPECT_EQ(told, 1);
        else if (c.interval > PowerLimiter::READING_MAX_AGE)
            EXPECT_LE(told, 1);
        else
            EXPECT_EQ(told, 0);
    }
}

// What becomes of a reading that cannot be taken as it comes: one that is not a number is
// dropped (the other load known stays); one stamped long before it arrives or ahead of the
// device's clock only adds to the other load; each says why.
TEST(PowerLimiter, AReadingThatIsNotANumberOrStaleNeverRaisesTheLimit) {
    using Use = PowerLimiter::GridReading::Use;
    struct Step {
        const char* what;
        double phase;
        std::optional<double> measuredAt;
        double at;
        Use use;
        const char* note;
        double site;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Step steps[] = {
        {"15 kW", 15000.0 / 690.0, 1000.0, 1000.5, Use::Taken, "", 7080.0},
        {"not a number", nan, 1010.0, 1010.5, Use::Dropped, "not a number", 7080.0},
        {"5 kW stamped 61 s before", 5000.0 / 690.0, 959.5, 1020.5, Use::OnlyAdds, "61 s before it arrived", 7080.0},
        {"20 kW stamped 90 s before", 20000.0 / 690.0, 940.5, 1030.5, Use::OnlyAdds, "90 s before it arrived", 2080.0},
        {"5 kW stamped ahead", 5000.0 / 690.0, 1100.0, 1040.0, Use::OnlyAdds, "60 s ahead", 2080.0},
        {"5 kW now", 5000.0 / 690.0, 1050.0, 1052.5, Use::Taken, "", 17080.0},
    };
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.setGridConnectionCurrent(32.0);
    limiter.updateConsumerPower("A", 0.0, 900.0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const auto reading = limiter.updateGridCurrent(s.phase, s.phase, s.phase, s.measuredAt, clocks(s.at));
        EXPECT_EQ(reading.use, s.use);
        EXPECT_NE(reading.note.find(s.note), std::string::npos) << reading.note;
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_NEAR(*limiter.siteLimit(), s.site, 1e-6);
    }
}

// The age bound follows the meter: READING_MAX_AGE at first, then READING_AGE_FACTOR times its
// longest interval of late; a reading 200 s old is stale for a meter of 10 s, not for one of
// 100 s.
TEST(PowerLimiter, TheAgeBoundFollowsHowOftenTheMeterReports) {
    for (const double interval : {10.0, 100.0}) {
        SCOPED_TRACE(interval);
        PowerLimiter limiter(std::numeric_limits<double>::infinity());
        limiter.setGridConnectionCurrent(32.0);
        EXPECT_EQ(limiter.readingMaxAge(), PowerLimiter::READING_MAX_AGE);
        double t = 1000.0;
        for (int i = 0; i < 5; ++i, t += interval) limiter.updateGridCurrent(10.0, 10.0, 10.0, t, clocks(t));
        EXPECT_EQ(limiter.readingMaxAge(), std::max(PowerLimiter::READING_MAX_AGE,
                                                    PowerLimiter::READING_AGE_FACTOR * interval));
        const auto old = limiter.updateGridCurrent(10.0, 10.0, 10.0, t - 200.0, clocks(t));
        EXPECT_EQ(old.use, interval == 10.0 ? PowerLimiter::GridReading::Use::OnlyAdds
                                            : PowerLimiter::GridReading::Use::Taken);
    }
}

}  // namespace
