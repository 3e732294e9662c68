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
        // A second login while the first is checked waits for its verdict.
        EXPECT_TRUE(throttle.checking(peer));
        EXPECT_FALSE(throttle.waitOf(peer, now));
        throttle.failed(peer, now);
        EXPECT_FALSE(throttle.checking(peer));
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

// Failed derivations of every address count for the server: beyond the bound none starts until
// the oldest failure has left the window; running checks count while they run, and refusals that
// derived nothing do not count.
TEST(LoginThrottle, TheServerBoundsItsFailedDerivationsOverAllAddresses) {
    LoginThrottle throttle;
    const std::size_t bound = LoginThrottle::SERVER_FAILURES;
    double now = 1000;
    for (std::size_t n = 0; n + 1 < bound; ++n) {
        const std::string peer = "10.0.1." + std::to_string(n);
        ASSERT_FALSE(throttle.serverWaitOf(now)) << n;
        throttle.started(peer);
        throttle.failed(peer, now);
        now += 1;
    }
    // One more may run; while it does, the bound is reached.
    throttle.started("10.0.2.1");
    EXPECT_EQ(throttle.serverWaitOf(now), FAIL_DELAY_S);
    throttle.succeeded("10.0.2.1");
    EXPECT_FALSE(throttle.serverWaitOf(now));
    // Refusals without a derivation leave the server's count alone.
    for (int n = 0; n < 5; ++n) throttle.failed("10.0.3." + std::to_string(n), now, false);
    EXPECT_FALSE(throttle.serverWaitOf(now));
    throttle.started("10.0.2.2");
    throttle.failed("10.0.2.2", now);
    // The first failure (at 1000) leaves the window first.
    EXPECT_EQ(throttle.serverWaitOf(now), 1000 + LoginThrottle::SERVER_WINDOW - now);
    EXPECT_FALSE(throttle.serverWaitOf(1000 + LoginThrottle::SERVER_WINDOW + 0.5));
    // A check that ends without a verdict gives its place back too.
    now = 1000 + LoginThrottle::SERVER_WINDOW + 0.5;
    throttle.started("10.0.2.3");
    EXPECT_TRUE(throttle.serverWaitOf(now));
    throttle.ended("10.0.2.3");
    EXPECT_FALSE(throttle.serverWaitOf(now));
    EXPECT_FALSE(throttle.checking("10.0.2.3"));
}

}  // namespace
}  // namespace uiweb
