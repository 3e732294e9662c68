// The reconnecting WebSocket client against a real WebSocket server (Node's ws, tests/peers)
// and against local sockets that misbehave.

#include "net_ocppws/NodePeer.hpp"
#include "net_ocppws/WebSocketClientTestSupport.hpp"

#include "net/WebSocketReconnectingClientFactory.hpp"
#include "security/Nimbrel.hpp"
#include "security/support/TestPki.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

namespace asio = boost::asio;
using net::HeaderSet;
using net::WebSocketReconnectingClientFactory;
using net::testing::NodePeer;
using net::testing::ProtocolLog;
using net::testing::RecordingType;
using security::testing::freeTcpPort;

namespace {

class WebSocketPeer : public ::testing::Test {
  protected:
    void TearDown() override {
        factory.reset();
        loop.runUntil([] { return false; }, 0.2);
    }
    WebSocketReconnectingClientFactory& make(const std::string& url,
                                             std::vector<std::string> protocols = {},
                                             std::optional<HeaderSet> headers = std::nullopt) {
        factory =
            std::make_unique<WebSocketReconnectingClientFactory>(loop, url, protocols, headers);
        factory->protocol = std::make_shared<RecordingType>(loop, log);
        factory->jitter = 0;
        factory->factor = 1;
        factory->initialDelay = 0.2;
        return *factory;
    }
    bool waitFor(const std::function<bool()>& done, double seconds = 5.0) {
        return loop.runUntil(done, seconds);
    }

    framework::Loop loop;
    std::shared_ptr<ProtocolLog> log = std::make_shared<ProtocolLog>();
    std::unique_ptr<WebSocketReconnectingClientFactory> factory;
};

}  // namespace

TEST_F(WebSocketPeer, OffersSubprotocolsSendsHeadersAndCarriesMessages) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}, {"select", "ocpp1.6"}});
    const auto port = peer.port();
    auto& f =
        make("ws://127.0.0.1:" + std::to_string(port) + "/ocpp/CP%201", {"ocpp1.6", "ocpp1.5"},
             HeaderSet{{"Authorization", "Basic Q1A6c2VjcmV0"}, {"X-Charger", "1"}});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    EXPECT_EQ(log->last("open")->text, "ocpp1.6");
    EXPECT_TRUE(f.isConnected());
    log->instances.back()->sendMessage("[2,\"1\",\"Heartbeat\",{}]");
    ASSERT_TRUE(waitFor([&] { return log->count("message") == 1; }));
    EXPECT_EQ(log->last("message")->text, "[2,\"1\",\"Heartbeat\",{}]");
    ASSERT_TRUE(waitFor([&] { return peer.count("connection") == 1; }));
    const auto connection = peer.events("connection").at(0);
    EXPECT_EQ(connection["url"], "/ocpp/CP%201");
    EXPECT_EQ(connection["protocol"], "ocpp1.6");
    EXPECT_EQ(connection["headers"]["sec-websocket-protocol"], "ocpp1.6, ocpp1.5");
    EXPECT_EQ(connection["headers"]["authorization"], "Basic Q1A6c2VjcmV0");
    EXPECT_EQ(connection["headers"]["x-charger"], "1");
    EXPECT_EQ(connection["headers"]["host"], "127.0.0.1:" + std::to_string(port));
}

TEST_F(WebSocketPeer, EveryHandshakeCarriesTheCurrentHeaders) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}, {"select", "ocpp1.6"}});
    const auto port = peer.port();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/cp";
    auto& f = make(url, {"ocpp1.6"}, HeaderSet{{"Authorization", "Basic b2xk"}});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    peer.command({{"cmd", "close"}, {"code", 1001}});
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 2; }));
    const auto* closed = &log->events[1];
    EXPECT_EQ(closed->kind, "close");
    EXPECT_TRUE(closed->clean);
    EXPECT_EQ(closed->code, 1001);
    f.setSessionParameters(url, f.origin(), f.protocols(), f.useragent(),
                           HeaderSet{{"Authorization", "Basic bmV3"}}, f.proxy());
    log->instances.back()->sendClose();
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 3; }));
    ASSERT_TRUE(waitFor([&] { return peer.count("connection") == 3; }));
    const auto connections = peer.events("connection");
    EXPECT_EQ(connections[0]["headers"]["authorization"], "Basic b2xk");
    EXPECT_EQ(connections[1]["headers"]["authorization"], "Basic b2xk");
    EXPECT_EQ(connections[2]["headers"]["authorization"], "Basic bmV3");
    // The client's close came through the closing handshake.
    ASSERT_TRUE(waitFor([&] { return peer.count("close") >= 2; }));
    EXPECT_EQ(peer.events("close").at(1)["code"], 1000);
}

// Going away: the connection ends with the client's close frame, the server's answer is waited
// for, the protocol is not told and no attempt follows.
TEST_F(WebSocketPeer, CloseAndStopTryingEndsWithACloseFrameAndNoRetry) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}});
    auto& f = make("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ocpp");
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    bool ended = false;
    f.closeAndStopTrying(1001, "going away", [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    ASSERT_TRUE(waitFor([&] { return peer.count("close") >= 1; }));
    EXPECT_EQ(peer.events("close").at(0)["code"], 1001);
    EXPECT_EQ(peer.events("close").at(0)["reason"], "going away");
    EXPECT_FALSE(f.isConnected());
    EXPECT_EQ(log->count("close"), 0u);
    const unsigned attempts = f.connectionAttempts();
    loop.runUntil([] { return false; }, 0.5);  // beyond the retry delay
    EXPECT_EQ(f.connectionAttempts(), attempts);
    // Without a connection the end is told at once.
    bool again = false;
    f.closeAndStopTrying(1001, "", [&] { again = true; });
    EXPECT_TRUE(waitFor([&] { return again; }));
}

TEST_F(WebSocketPeer, RefusedConnectionsAreRetriedAtTheBackOff) {
    const auto port = freeTcpPort();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp");
    f.initialDelay = 0.2;
    f.factor = 2;
    f.maxDelay = 0.8;
    std::vector<double> at;
    f.connect(nullptr, 5.0);
    const double start = loop.monotonic();
    ASSERT_TRUE(waitFor(
        [&] {
            if (f.connectionAttempts() > at.size()) at.push_back(loop.monotonic() - start);
            return at.size() == 6;
        },
        8.0));
    // Waits of 0.2, 0.4, 0.8, 0.8, 0.8 between the attempts. A timer never fires early; a loaded
    // machine may run it late, and an attempt is seen up to one loop turn after it was made.
    const std::vector<double> waits{0.2, 0.4, 0.8, 0.8, 0.8};
    for (std::size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], waits[i - 1] - 0.1) << i;
        EXPECT_LE(at[i] - at[i - 1], waits[i - 1] + 1.0) << i;
    }
    EXPECT_EQ(log->instances.size(), 0u);  // nothing to tell a protocol: TCP never came up
}

// A process stops its loop while its client waits to connect again: the waiting connect loop
// owns the client's state (and the wait it sits in), which must go with the loop, not leak.
TEST(WebSocketClientTeardown, AClientWaitingToReconnectWhenItsLoopEndsIsFreedWithTheLoop) {
    auto tls = security::Nimbrel("127.0.0.1").getCertifiedSSLContext();
    {
        framework::Loop loop;
        auto log = std::make_shared<ProtocolLog>();
        WebSocketReconnectingClientFactory factory(loop, "ws://127.0.0.1:" + std::to_string(freeTcpPort()) + "/cp");
        factory.protocol = std::make_shared<RecordingType>(loop, log);
        factory.initialDelay = 3600;
        factory.connect(tls, 5.0);
        ASSERT_TRUE(loop.runUntil([&] { return factory.connectionAttempts() == 1 && !factory.isOpening(); }, 5.0));
        EXPECT_GT(tls.use_count(), 1);
    }
    EXPECT_EQ(tls.use_count(), 1);
}

TEST_F(WebSocketPeer, DeclinedUpgradeIsReportedToTheProtocolAndRetried) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}, {"status", 401}});
    const auto port = peer.port();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp", {"ocpp1.6"});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 2; }));
    EXPECT_EQ(log->count("open"), 0u);
    EXPECT_NE(log->last("close")->text.find("401"), std::string::npos) << log->last("close")->text;
    EXPECT_FALSE(log->last("close")->clean);
}

TEST_F(WebSocketPeer, SubprotocolThatWasNotOfferedFailsTheConnection) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}, {"select", "ocpp2.0.1"}});
    const auto port = peer.port();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp", {"ocpp1.6"});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 1; }));
    EXPECT_EQ(log->count("open"), 0u);
    EXPECT_NE(log->last("close")->text.find("ocpp2.0.1"), std::string::npos);
}

TEST_F(WebSocketPeer, MissingPongFailsTheConnectionAndItReconnects) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}, {"autoPong", false}});
    const auto port = peer.port();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp");
    f.setProtocolOptions({.autoPingInterval = 0.3, .autoPingTimeout = 0.3, .failByDrop = false});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    const double opened = log->last("open")->at;
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 1; }));
    // A ping after 0.3 s, unanswered for 0.3 s: never sooner than that, later only on a loaded
    // machine.
    EXPECT_GE(log->last("close")->at - opened, 0.5);
    EXPECT_LE(log->last("close")->at - opened, 2.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 2; }));
    EXPECT_GE(peer.count("ping"), 1u);
    // failByDrop false: the server saw a closing handshake with the going-away code.
    ASSERT_TRUE(waitFor([&] { return peer.count("close") >= 1; }));
    EXPECT_EQ(peer.events("close").at(0)["code"], 1001);
}

TEST_F(WebSocketPeer, AnsweredPingsKeepTheConnection) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}});
    const auto port = peer.port();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp");
    f.setProtocolOptions({.autoPingInterval = 0.2, .autoPingTimeout = 0.2});
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    waitFor([&] { return false; }, 1.2);
    EXPECT_GE(peer.count("ping"), 4u);
    EXPECT_EQ(log->count("close"), 0u);
}

namespace {
asio::awaitable<void> acceptSilently(asio::ip::tcp::acceptor& acceptor,
                                     std::vector<asio::ip::tcp::socket>& held) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        held.push_back(std::move(socket));
    }
}
}  // namespace

TEST_F(WebSocketPeer, SilentServerFailsTheOpeningHandshakeInTime) {
    asio::ip::tcp::acceptor acceptor(loop.executor(), {asio::ip::make_address("127.0.0.1"), 0});
    std::vector<asio::ip::tcp::socket> held;
    auto server = framework::Task::create(loop, acceptSilently(acceptor, held));
    auto& f = make("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/cp");
    f.setProtocolOptions({.openHandshakeTimeout = 0.4});
    f.connect(nullptr, 5.0);
    const double start = loop.monotonic();
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 1; }));
    EXPECT_GE(log->last("close")->at - start, 0.35);
    EXPECT_LE(log->last("close")->at - start, 2.0);
    EXPECT_NE(log->last("close")->text.find("timed out"), std::string::npos);
    server->cancel();
    acceptor.close();
    loop.runUntil([&] { return server->done(); }, 1.0);
}

TEST_F(WebSocketPeer, DisruptionDropsTheConnectionAndHoldsAttempts) {
    NodePeer peer("ocpp/ws_peer.js", {{"port", 0}});
    const auto port = peer.port();
    auto& f = make("ws://127.0.0.1:" + std::to_string(port) + "/cp");
    f.connect(nullptr, 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    f.setDisrupted(true);
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 1; }));
    const unsigned attempts = f.connectionAttempts();
    waitFor([&] { return false; }, 0.8);
    EXPECT_EQ(f.connectionAttempts(), attempts);
    EXPECT_FALSE(f.isConnected());
    f.setDisrupted(false);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 2; }, 2.0));
}

class SecureWebSocketPeer : public WebSocketPeer {
  protected:
    void SetUp() override {
        pki = std::make_unique<security::testing::TestPki>(tmp.path());
        ca = pki->makeCa({.commonName = "CS Root"});
        setenv("SSL_CERT_FILE", ca.certFile.c_str(), 1);
        setenv("SSL_CERT_DIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        WebSocketPeer::TearDown();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    security::testing::TempDir tmp;
    std::unique_ptr<security::testing::TestPki> pki;
    security::testing::IssuedCertificate ca;
};

TEST_F(SecureWebSocketPeer, WssWithAVerifiedServer) {
    auto cert = pki->makeLeaf({.commonName = "localhost", .dnsNames = {"localhost"}}, ca);
    NodePeer peer("ocpp/ws_peer.js",
                  {{"port", 0},
                   {"select", "ocpp1.6"},
                   {"tls", {{"cert", cert.certFile.string()}, {"key", cert.keyFile.string()}}}});
    const auto port = peer.port();
    auto& f = make("wss://localhost:" + std::to_string(port) + "/cp", {"ocpp1.6"});
    security::Nimbrel manager(f.host());
    manager.setREDCRACompliantContext();
    f.connect(manager.getCertifiedSSLContext(), 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("open") == 1; }));
    log->instances.back()->sendMessage("over TLS");
    ASSERT_TRUE(waitFor([&] { return log->count("message") == 1; }));
    EXPECT_EQ(log->last("message")->text, "over TLS");
}

TEST_F(SecureWebSocketPeer, WssRefusesACertificateForAnotherHost) {
    auto cert = pki->makeLeaf({.commonName = "other.example", .dnsNames = {"other.example"}}, ca);
    NodePeer peer(
        "ocpp/ws_peer.js",
        {{"port", 0}, {"tls", {{"cert", cert.certFile.string()}, {"key", cert.keyFile.string()}}}});
    const auto port = peer.port();
    auto& f = make("wss://localhost:" + std::to_string(port) + "/cp");
    security::Nimbrel manager(f.host());
    f.connect(manager.getCertifiedSSLContext(), 5.0);
    ASSERT_TRUE(waitFor([&] { return log->count("close") == 1; }));
    EXPECT_EQ(log->count("open"), 0u);
    EXPECT_NE(log->last("close")->text.find("certificate verify failed"), std::string::npos)
        << log->last("close")->text;
    EXPECT_EQ(peer.count("connection"), 0u);
}
