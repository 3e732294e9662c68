#include "uiweb/LoginThrottle.hpp"
#include "uiweb/Scarnel.hpp"

#include <gtest/gtest.h>

namespace uiweb {
namespace {

// One address failing in a row: the wait after each failure, then the refusal.
TEST(LoginThrottle, BackOffGrowsThenTheAddressIsRefusedForAWhile) {
    LoginThrottle throttle;
    const std::string peer = "10.0.0.7";
    double now = 100;
    const double expected[] = {5, 5, 5, 10, 20, 40, 60, 60, 60, LoginThrottle::REFUSAL};
    static_assert(std::size(expected) == LoginThrottle::MAX_FAILURES);
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        SCOPED_TRACE(n + 1);
        ASSERT_FALSE(throttle.waitOf(peer, now));
        throttle.started(peer);
        // A second login while the first is checked waits as long as a refusal takes.
        EXPECT_EQ(throttle.waitOf(peer, now), FAIL_DELAY_S);
        throttle.failed(peer, now);
        EXPECT_EQ(throttle.waitOf(peer, now), expected[n]);
        EXPECT_EQ(throttle.waitOf(peer, now + expected[n] - 1), 1.0);
        // Another address is not held up.
        EXPECT_FALSE(throttle.waitOf("10.0.0.8", now));
        now += expected[n];
    }
    // After the refusal it starts over; a success clears the address.
    throttle.started(peer);
    throttle.failed(peer, now);
    EXPECT_EQ(throttle.waitOf(peer, now), FAIL_DELAY_S);
    now += FAIL_DELAY_S;
    throttle.started(peer);
    throttle.succeeded(peer);
    EXPECT_FALSE(throttle.waitOf(peer, now));
    EXPECT_EQ(throttle.trackedPeers(), 0u);
}

TEST(LoginThrottle, AQuietAddressStartsOverAndTheTableIsBounded) {
    LoginThrottle throttle;
    for (int n = 0; n < 5; ++n) throttle.failed("a", n * 100.0);
    // Quiet for longer than a refusal: the next failure is a first one again.
    throttle.failed("a", 1000 + LoginThrottle::REFUSAL);
    EXPECT_EQ(throttle.waitOf("a", 1000 + LoginThrottle::REFUSAL), FAIL_DELAY_S);
    for (std::size_t n = 0; n < LoginThrottle::MAX_PEERS + 10; ++n)
        throttle.failed("p" + std::to_string(n), 2000.0 + n);
    EXPECT_EQ(throttle.trackedPeers(), LoginThrottle::MAX_PEERS);
    // The newest are kept.
    EXPECT_TRUE(throttle.waitOf("p" + std::to_string(LoginThrottle::MAX_PEERS + 9),
                                2000.0 + LoginThrottle::MAX_PEERS + 9));
    // A check that ends without a verdict leaves no trace.
    throttle.started("b");
    throttle.ended("b");
    EXPECT_FALSE(throttle.waitOf("b", 0));
}

}  // namespace
}  // namespace uiweb
