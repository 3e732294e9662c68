#include "uiweb/LoginThrottle.hpp"
#include "uiweb/Scarnel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Checks of every address derive one at a time, in the order they started; one that ends
// without a derivation (its request went) leaves its place to the next.
TEST(LoginThrottle, ChecksOfEveryAddressDeriveOneAtATimeInTheirOrder) {
    LoginThrottle throttle;
    const std::vector<std::string> peers = {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4"};
    for (const auto& peer : peers) throttle.started(peer);
    // A second login of a waiting address takes no second place.
    throttle.started(peers[1]);
    EXPECT_EQ(throttle.waiting(), peers.size());
    EXPECT_TRUE(throttle.turnOf(peers[0]));
    EXPECT_FALSE(throttle.turnOf(peers[1]));
    throttle.deriving(peers[0]);
    // While one derives, nobody's turn comes; the waiting ones are being checked.
    EXPECT_FALSE(throttle.turnOf(peers[1]));
    EXPECT_TRUE(throttle.checking(peers[3]));
    throttle.failed(peers[0], 100);
    EXPECT_TRUE(throttle.turnOf(peers[1]));
    // The third goes while it waits; the second's verdict gives the turn to the fourth.
    throttle.ended(peers[2]);
    EXPECT_FALSE(throttle.checking(peers[2]));
    throttle.deriving(peers[1]);
    throttle.succeeded(peers[1]);
    EXPECT_TRUE(throttle.turnOf(peers[3]));
    throttle.deriving(peers[3]);
    throttle.ended(peers[3]);
    EXPECT_EQ(throttle.waiting(), 0u);
    // The failed address waits out its delay; the others left no trace.
    EXPECT_EQ(throttle.waitOf(peers[0], 100), FAIL_DELAY_S);
    EXPECT_EQ(throttle.trackedPeers(), 1u);
}

// At most `maxWaiting` checks wait for their turn; in a full order a check takes the place of the
// last-ranked one only when its address has fewer strikes. A busy refusal is answered at once:
// its address waits, and the refusal counts against its rank.
TEST(LoginThrottle, WaitingChecksAreBoundedAndFewerStrikesTakeAPlace) {
    EXPECT_EQ(LoginThrottle::waitingBoundFor(8), 3u);
    EXPECT_EQ(LoginThrottle::waitingBoundFor(32), 15u);
    EXPECT_EQ(LoginThrottle::waitingBoundFor(2), 1u);
    LoginThrottle throttle(2);
    throttle.failed("struck", 90);
    const double now = 100;
    ASSERT_FALSE(throttle.waitOf("struck", now));
    EXPECT_TRUE(throttle.started("deriving", now).admitted);
    throttle.deriving("deriving");
    EXPECT_TRUE(throttle.started("struck", now).admitted);
    EXPECT_TRUE(throttle.started("fresh", now).admitted);
    // Full: a fresh address displaces the one with a strike.
    const auto displacing = throttle.started("newcomer", now);
    EXPECT_TRUE(displacing.admitted);
    EXPECT_EQ(displacing.displaced, "struck");
    EXPECT_FALSE(throttle.checking("struck"));
    EXPECT_EQ(throttle.waitOf("struck", now), LoginThrottle::BUSY_DELAY);
    // Another fresh one ranks after the fresh ones that wait: refused busy itself.
    const auto refused = throttle.started("late", now);
    EXPECT_FALSE(refused.admitted);
    EXPECT_FALSE(refused.displaced);
    EXPECT_FALSE(throttle.checking("late"));
    EXPECT_EQ(throttle.waitOf("late", now + 1), LoginThrottle::BUSY_DELAY - 1);
    EXPECT_EQ(throttle.waiting(), 2u);
    // The waiting derive fresh ones first, in their order.
    throttle.failed("deriving", now + 1);
    EXPECT_TRUE(throttle.turnOf("fresh"));
    throttle.deriving("fresh");
    throttle.succeeded("fresh");
    EXPECT_TRUE(throttle.turnOf("newcomer"));
    // The busy-refused address is later ranked behind one that was not refused.
    ASSERT_FALSE(throttle.waitOf("late", now + LoginThrottle::BUSY_DELAY));
    throttle.deriving("newcomer");
    EXPECT_TRUE(throttle.started("late", now + LoginThrottle::BUSY_DELAY).admitted);
    EXPECT_TRUE(throttle.started("other", now + LoginThrottle::BUSY_DELAY).admitted);
    throttle.ended("newcomer");
    EXPECT_TRUE(throttle.turnOf("other"));
}

// The table of addresses stays bounded without dropping one being checked.
TEST(LoginThrottle, AnAddressBeingCheckedKeepsItsPlaceInAFullTable) {
    LoginThrottle throttle;
    throttle.started("checked");
    for (std::size_t n = 0; n < LoginThrottle::MAX_PEERS + 10; ++n)
        throttle.failed("p" + std::to_string(n), 10.0 + n);
    EXPECT_EQ(throttle.trackedPeers(), LoginThrottle::MAX_PEERS);
    EXPECT_TRUE(throttle.checking("checked"));
    EXPECT_TRUE(throttle.turnOf("checked"));
}

}  // namespace
}  // namespace uiweb
