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
// load that is not theirs (measured, less what they report drawing), never more than it, and
// however much they were granted before.
TEST(PowerLimiter, TheSiteCurrentLimitsTheConsumersToWhatTheOtherLoadLeavesOfTheConnection) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.updateConsumerRequest("B", {0.0, 50000.0});
    limiter.updateGridCurrent(40.0, 40.0, 40.0);
    EXPECT_EQ(share(limiter, "A"), 50000.0);  // no connection current: no such limit
    EXPECT_EQ(limiter.siteLimit(), std::nullopt);
    limiter.setGridConnectionCurrent(32.0);

    struct Case {
        const char* what;
        double phases[3];       // A measured
        double drawnA, drawnB;  // W the consumers report
        double site;            // W the consumers may draw together
    };
    const Case cases[] = {
        // 31 A x 690 V = 21390 W, of which 10 kW the consumers': 11390 W other load.
        {"drawing less than granted", {31.0, 31.0, 31.0}, 4000.0, 6000.0, 22080.0 - 11390.0},
        {"the most loaded phase counts", {10.0, 31.0, 12.0}, 4000.0, 6000.0, 22080.0 - 11390.0},
        {"nothing else on the site", {20.0, 20.0, 20.0}, 6900.0, 6900.0, 22080.0},
        {"a reading behind the reports", {5.0, 5.0, 5.0}, 6000.0, 6000.0, 22080.0},
        {"other load beyond the connection", {200.0, 0.0, 0.0}, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limiter.updateConsumerPower("A", c.drawnA);
        limiter.updateConsumerPower("B", c.drawnB);
        limiter.updateGridCurrent(c.phases[0], c.phases[1], c.phases[2]);
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_DOUBLE_EQ(*limiter.siteLimit(), c.site);
        EXPECT_DOUBLE_EQ(share(limiter, "A") + share(limiter, "B"), c.site);
        EXPECT_LE(limiter.grantedGridPower(), 22080.0 + 1e-9);
    }
    // Between measurements a report never lifts the limit: 10 A (6900 W) measured while the
    // consumers drew nothing is other load, and stays so when A then reports drawing 6900 W (the
    // measurement was taken before that power was drawn). The next measurement, 20 A with A's
    // 6900 W in it, finds the same other load.
    struct Step {
        const char* what;
        std::optional<double> phase;  // A measured on every phase, none: a report only
        double drawnA;
        double site;
    };
    const Step steps[] = {
        {"measured while the consumers drew nothing", 10.0, 0.0, 22080.0 - 6900.0},
        {"a report after it", std::nullopt, 6900.0, 22080.0 - 6900.0},
        {"a report of more", std::nullopt, 15000.0, 22080.0 - 6900.0},
        {"the next measurement with the report in it", 20.0, 6900.0, 22080.0 - 6900.0},
        {"a report of less", std::nullopt, 0.0, 22080.0 - 6900.0},
        {"the next measurement without it", 10.0, 0.0, 22080.0 - 6900.0},
    };
    limiter.updateConsumerPower("B", 0.0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        limiter.updateConsumerPower("A", s.drawnA);
        if (s.phase) limiter.updateGridCurrent(*s.phase, *s.phase, *s.phase);
        ASSERT_TRUE(limiter.siteLimit());
        EXPECT_DOUBLE_EQ(*limiter.siteLimit(), s.site);
        EXPECT_DOUBLE_EQ(limiter.grantedGridPower(), s.site);
    }

    limiter.setGridConnectionCurrent(std::nullopt);
    EXPECT_EQ(share(limiter, "A"), 50000.0);
}

}  // namespace
