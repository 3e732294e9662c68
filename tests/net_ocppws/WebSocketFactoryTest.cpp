/*
 * Checks the settings side of the reconnecting WebSocket client without opening a connection. The
 * factory tests cover how a URL is split or refused, how session parameters are validated before
 * they replace the old ones, and how protocol options are merged. The ReconnectDelay tests call
 * next() repeatedly and compare the waits, with jitter switched off wherever exact values are
 * expected.
 */
#include "net/ReconnectDelay.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

using net::HeaderSet;
using net::WebSocketReconnectingClientFactory;

namespace {

struct UrlCase {
    const char* url;
    const char* host;
    std::uint16_t port;
    bool secure;
    const char* resource;
};

}  // namespace

TEST(WebSocketFactoryUrl, ParsesHostPortSchemeAndResource) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // The scheme is matched without regard to case and decides the default port. IPv6 hosts lose
    // their brackets, escapes such as %20 stay as written, a missing path becomes "/" even before
    // a query, and a fragment is dropped.
    const UrlCase cases[] = {
        {"ws://cs.example.com/ocpp/CP%201", "cs.example.com", 80, false, "/ocpp/CP%201"},
        {"wss://cs.example.com:8443/ocpp/CP1", "cs.example.com", 8443, true, "/ocpp/CP1"},
        {"WSS://cs.example.com", "cs.example.com", 443, true, "/"},
        {"ws://10.0.0.1:9000?x=1", "10.0.0.1", 9000, false, "/?x=1"},
        {"ws://[2001:db8::1]:8080/cp", "2001:db8::1", 8080, false, "/cp"},
        {"wss://[::1]/cp#frag", "::1", 443, true, "/cp"},
    };
    for (const auto& c : cases) {
        WebSocketReconnectingClientFactory factory(loop, c.url);
        EXPECT_EQ(factory.host(), c.host) << c.url;
        EXPECT_EQ(factory.port(), c.port) << c.url;
        EXPECT_EQ(factory.isSecure(), c.secure) << c.url;
        EXPECT_EQ(factory.resource(), c.resource) << c.url;
        // The URL is returned as given, with its upper-case scheme or fragment.
        EXPECT_EQ(factory.url(), c.url);
    }
}

TEST(WebSocketFactoryUrl, RefusesWhatCannotBeConnected) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // In order: wrong scheme, no scheme, two empty hosts, user information, port 0, a port above
    // 65535, a port with a letter, and an unclosed bracket.
    for (const char* url : {"http://cs.example.com/", "cs.example.com", "ws://", "ws:///cp",
                            "ws://user:pw@cs.example.com/", "ws://cs:0/", "ws://cs:99999/",
                            "ws://cs:8x/", "ws://[::1/"}) {
        EXPECT_THROW(WebSocketReconnectingClientFactory(loop, url), std::invalid_argument) << url;
    }
}

TEST(WebSocketFactorySession, HeadersAndParametersAreCheckedAndReplacedTogether) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // A line break in the value would start a second header line in the handshake request.
    EXPECT_THROW(WebSocketReconnectingClientFactory(
                     loop, "ws://cs/cp", {}, HeaderSet{{"Authorization", "Basic x\r\nX-Evil: 1"}}),
                 std::invalid_argument);
    EXPECT_THROW(
        WebSocketReconnectingClientFactory(loop, "ws://cs/cp", {}, HeaderSet{{"Bad Name", "v"}}),
        std::invalid_argument);
    WebSocketReconnectingClientFactory factory(loop, "ws://cs/cp", {"ocpp1.6"},
                                               HeaderSet{{"Authorization", "Basic AAA="}});
    EXPECT_EQ(factory.protocols(), std::vector<std::string>{"ocpp1.6"});
    // This call passes no headers. Had the factory taken over its arguments before refusing the
    // proxy, the Authorization header checked next would be gone.
    EXPECT_THROW(factory.setSessionParameters("ws://cs/cp", std::nullopt, {"ocpp1.6"}, std::nullopt,
                                              std::nullopt, "http://proxy:3128"),
                 std::invalid_argument);
    // A refused change leaves everything as it was.
    EXPECT_EQ(factory.headers(), (HeaderSet{{"Authorization", "Basic AAA="}}));
    factory.setSessionParameters("ws://other/cp2", "http://origin", {"ocpp1.5"}, "agent",
                                 HeaderSet{{"Authorization", "Basic BBB="}}, std::nullopt);
    EXPECT_EQ(factory.host(), "other");
    EXPECT_EQ(factory.resource(), "/cp2");
    EXPECT_EQ(factory.origin(), "http://origin");
    EXPECT_EQ(factory.useragent(), "agent");
    EXPECT_EQ(factory.headers(), (HeaderSet{{"Authorization", "Basic BBB="}}));
    EXPECT_EQ(factory.protocols(), std::vector<std::string>{"ocpp1.5"});
}

TEST(WebSocketFactoryOptions, SetOnlyWhatIsGiven) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    WebSocketReconnectingClientFactory factory(loop, "ws://cs/cp");
    factory.setProtocolOptions({.autoPingInterval = 30,
                                .autoPingTimeout = 5,
                                .failByDrop = false,
                                .openHandshakeTimeout = 20});
    // Names a single option; the other three must keep the values of the first call instead of
    // returning to their defaults.
    factory.setProtocolOptions({.autoPingTimeout = 7});
    EXPECT_EQ(factory.protocolOptions().autoPingInterval, 30);
    EXPECT_EQ(factory.protocolOptions().autoPingTimeout, 7);
    EXPECT_EQ(factory.protocolOptions().failByDrop, false);
    EXPECT_EQ(factory.protocolOptions().openHandshakeTimeout, 20);
}

TEST(ReconnectDelay, GrowsByFactorUpToMaxDelay) {
    net::ReconnectDelay delay;
    delay.initialDelay = 2;
    delay.factor = 3;
    delay.maxDelay = 50;
    delay.jitter = 0;
    std::vector<double> waits;
    for (int i = 0; i < 6; ++i) waits.push_back(delay.next());
    // Each wait is three times the one before: 2, 6, 18. The next would be 54 and is capped at 50.
    EXPECT_EQ(waits, (std::vector<double>{2, 6, 18, 50, 50, 50}));
    delay.reset();
    EXPECT_EQ(delay.next(), 2);
    // 3 to the power of 100000 is far beyond a double, yet the result must still be the cap.
    EXPECT_EQ(delay.base(100000), 50);  // no overflow on long outages
}

TEST(ReconnectDelay, FactorOneKeepsTheInitialDelayAndMaxDelayCapsIt) {
    net::ReconnectDelay delay;
    delay.factor = 1;
    delay.jitter = 0;
    delay.initialDelay = 30;
    delay.maxDelay = 60;
    EXPECT_EQ(delay.next(), 30);
    EXPECT_EQ(delay.next(), 30);
    // A cap lowered between two calls applies to the next wait, even below the initial delay of
    // 30.
    delay.maxDelay = 10;
    EXPECT_EQ(delay.next(), 10);
}

TEST(ReconnectDelay, JitterStaysWithinItsFraction) {
    net::ReconnectDelay delay;
    delay.initialDelay = 10;
    delay.factor = 1;
    delay.maxDelay = 100;
    // A fifth of 10 is 2, so waits lie between 8 and 12. Factor 1 keeps the base at 10 on every
    // call, and the cap of 100 is too high to interfere.
    delay.jitter = 0.2;
    bool varied = false;
    double first = delay.next();
    for (int i = 0; i < 200; ++i) {
        const double wait = delay.next();
        EXPECT_GE(wait, 8.0);
        EXPECT_LE(wait, 12.0);
        varied = varied || wait != first;
    }
    // The range checks alone would also pass if jitter were ignored and every wait were 10.
    EXPECT_TRUE(varied);
}
