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
    const Case cases[] = {{100.0, 10000.0, 20000.0}, {60.0, 6000.0, 12000.0}, {0.0, 0.0, 0.0},
                          {-5.0, 0.0, 0.0},          {100.0, 10000.0, 20000.0}};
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

// 32 A per phase at the connection: what the most loaded phase has left, on top of what is
// granted, is what the consumers may have; a phase beyond the connection takes power back.
TEST(PowerLimiter, TheSiteCurrentLimitsTheTotalOnceTheConnectionIsKnown) {
    PowerLimiter limiter(std::numeric_limits<double>::infinity());
    limiter.updateConsumerRequest("A", {0.0, 50000.0});
    limiter.updateGridCurrent(40.0, 40.0, 40.0);
    EXPECT_EQ(share(limiter, "A"), 50000.0);  // no connection current: no such limit

    limiter.setGridConnectionCurrent(32.0);
    EXPECT_DOUBLE_EQ(share(limiter, "A"), 50000.0 - 8.0 * 690.0);  // 8 A beyond it
    limiter.updateGridCurrent(10.0, 12.0, 20.0);
    EXPECT_DOUBLE_EQ(share(limiter, "A"), 50000.0);  // 12 A left: more than the request
    limiter.updateGridCurrent(80.0, 85.0, 102.0);     // 70 A beyond: 48.3 kW back
    EXPECT_DOUBLE_EQ(share(limiter, "A"), 50000.0 - 70.0 * 690.0);
    limiter.updateGridCurrent(200.0, 0.0, 0.0);
    EXPECT_EQ(share(limiter, "A"), 0.0);
    limiter.setGridConnectionCurrent(std::nullopt);
    EXPECT_EQ(share(limiter, "A"), 50000.0);
}

}  // namespace
