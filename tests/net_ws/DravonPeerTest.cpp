// The hub server against the scripted Python WebSocket client (python3-websockets).

#include "framework/async/Loop.hpp"
#include "net/DravonWebsocketServer.hpp"

#include "net_ws/PeerProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using net::DravonMessage;
using net::DravonWebsocketServer;
using net::DravonWebsocketServerOptions;
using net::test::hubClientCommand;
using net::test::PeerProcess;
using net::test::pumpUntil;
using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Each test runs the server inside this process and the peer in a process of its own, so a test
// proceeds by pumping the loop until the peer's output or the recorded events show the awaited
// state. The fixture's callbacks append to `events` in arrival order, and tests compare those
// strings.
class NetDravonPeer : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, so tests must ask `server.port()` for the real one.
    // The callbacks are registered before `start()`, so no client can connect ahead of them.
    NetDravonPeer() : server(loop, DravonWebsocketServerOptions{.host = "127.0.0.1", .port = 0}) {
        server.addProtocolCallback(
            [this](Json msg, std::string type, std::string clientId) {
                // The coroutines are static functions taking their arguments by value: the frame
                // then owns the pointer and the strings, and does not depend on the lambda object
                // outliving a suspension.
                return onMessage(this, std::move(msg), std::move(type), std::move(clientId));
            },
            {"BootNotification", "Ping"});
        server.addConnectionLostCallback(
            [this](std::string id) { return note(this, "lost:" + id); });
        server.start();
    }
    static asio::awaitable<std::optional<DravonMessage>> onMessage(NetDravonPeer* self, Json msg,
                                                                   std::string type,
                                                                   std::string clientId) {
        // An entry reads type, client id, then payload, as in
        // `BootNotification:0042-PS0:{"clientId":"0042-PS0"}`.
        self->events.push_back(type + ":" + clientId + ":" + msg.dump());
        // The payload is echoed. The flag is false here, yet the peer is expected to receive
        // `"isResponse":true`, so the server marks a returned message as a response itself.
        if (type == "Ping") co_return DravonMessage{"Pong", msg, false};
        co_return std::nullopt;
    }
    static asio::awaitable<void> note(NetDravonPeer* self, std::string event) {
        self->events.push_back(std::move(event));
        co_return;
    }

    // Declared before the server, which is constructed with it and must be destroyed first. Its
    // virtual clock moves by `advance()`, which lets the idle test pass many seconds quickly.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    DravonWebsocketServer server;
    std::vector<std::string> events;
};

TEST_F(NetDravonPeer, ScriptedClientBootsAndIsAnswered) {
    PeerProcess peer(hubClientCommand(server.port(), "0042-PS0", R"({"clientId": "0042-PS0"})"));
    ASSERT_TRUE(pumpUntil(loop, [&] { return events.size() == 1; }, 20.0, {&peer}));
    EXPECT_EQ(events[0], R"(BootNotification:0042-PS0:{"clientId":"0042-PS0"})");
    // Malformed frames and unknown types are ignored; the link stays up.
    peer.send("not json");
    peer.send(R"({"messageType": "Other", "payload": {}})");
    peer.send(R"({"messageType": "Ping", "payload": {"n": 1}, "isResponse": false})");
    // Two lines are enough to prove the earlier frames were ignored: the first is the peer's
    // connect notice, and the second must already be the Pong.
    ASSERT_TRUE(pumpUntil(loop, [&] { return peer.lines().size() >= 2; }, 10.0, {&peer}));
    EXPECT_EQ(peer.lines()[0], R"({"event": "connected"})");
    EXPECT_EQ(peer.lines()[1], R"({"messageType":"Pong","payload":{"n":1},"isResponse":true})");
    peer.send("close");
    // Reading `events.back()` needs no emptiness check, since the boot event was awaited above.
    ASSERT_TRUE(pumpUntil(loop, [&] { return events.back() == "lost:0042-PS0"; }, 10.0, {&peer}));
}

TEST_F(NetDravonPeer, InfinitiesCrossTheLinkBothWays) {
    auto command = hubClientCommand(server.port(), "0042-PS0", R"({})");
    // With this option the peer prints its own re-encoding of what it parsed. The expected line
    // therefore has spaces and bare `Infinity` tokens, unlike the compact text in the test above.
    command.emplace_back("--reencode");
    PeerProcess peer(command);
    ASSERT_TRUE(pumpUntil(loop, [&] { return events.size() == 1; }, 20.0, {&peer}));
    // The bare tokens for unbounded ranges; the server reads them and sends them back in its
    // own form, which the peer reads as the same infinities.
    peer.send(R"({"messageType": "Ping", "payload": {"range": [0.0, Infinity], "low": -Infinity}})");
    ASSERT_TRUE(pumpUntil(loop, [&] { return peer.lines().size() >= 2; }, 10.0, {&peer}));
    EXPECT_EQ(peer.lines()[1],
              R"({"messageType": "Pong", "payload": {"range": [0.0, Infinity], "low": -Infinity}, "isResponse": true})");
    peer.send("close");
    ASSERT_TRUE(pumpUntil(loop, [&] { return events.back() == "lost:0042-PS0"; }, 10.0, {&peer}));
}

TEST_F(NetDravonPeer, KilledClientIsALoss) {
    PeerProcess peer(hubClientCommand(server.port(), "0042", R"({})"));
    // This waits on the server's state rather than on an event, so `events` may still be empty
    // afterwards and the next wait has to check for that before calling `back()`.
    ASSERT_TRUE(pumpUntil(loop, [&] { return server.isClientConnected("0042"); }, 20.0, {&peer}));
    peer.kill();
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return !events.empty() && events.back() == "lost:0042"; }, 10.0));
}

TEST_F(NetDravonPeer, UpgradeWithoutClientIdIsRefused) {
    // The id is percent-encoded and is not decoded by the server; `%` is not accepted in an id, so
    // the upgrade ends in status 400. In silent mode the peer's first line carries the HTTP
    // status.
    PeerProcess peer(hubClientCommand(server.port(), "bad%20id", R"({})", /*silent=*/true));
    ASSERT_TRUE(pumpUntil(loop, [&] { return !peer.lines().empty(); }, 20.0, {&peer}));
    EXPECT_THAT(peer.lines()[0], ::testing::HasSubstr("400"));
    EXPECT_TRUE(server.connectedClients().empty());
}

TEST_F(NetDravonPeer, AClientThatCannotProveItsIdIsRefused) {
    // One client sends no credential and the other signs with a wrong secret. Both must see the
    // same 401, so the answer does not tell which check failed.
    const std::vector<std::string> cases[]{{"--no-credential"}, {"--secret", "guessed"}};
    for (const auto& options : cases) {
        PeerProcess peer(hubClientCommand(server.port(), "intruder", R"({})", false, options));
        ASSERT_TRUE(pumpUntil(loop, [&] { return !peer.lines().empty(); }, 20.0, {&peer})) << options[0];
        EXPECT_EQ(peer.lines()[0], R"({"event": "refused", "status": 401})") << options[0];
    }
    // A refused client leaves no trace: neither a message nor a loss is reported for a connection
    // that was never accepted.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(server.connectedClients().empty());
}

TEST_F(NetDravonPeer, SilentClientIsDroppedAfterTheIdleTimeout) {
    PeerProcess peer(hubClientCommand(server.port(), "0042-SC0", R"({})", /*silent=*/true));
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return server.isClientConnected("0042-SC0") && !peer.lines().empty(); }, 20.0,
        {&peer}));
    // Exactly one line, the switch to the WebSocket protocol.
    EXPECT_THAT(peer.lines(), ElementsAre(::testing::HasSubstr("101")));
    // Time moves in steps of ten virtual seconds, at most fifty in all, and stops once the server
    // has dropped the client.
    for (int i = 0; i < 5 && server.isClientConnected("0042-SC0"); ++i) {
        loop.advance(10.0);
        // The predicate never holds, so this pump uses up its short limit and gives socket work a
        // chance to run between steps. Its false result is expected and ignored.
        pumpUntil(loop, [] { return false; }, 0.05, {&peer});
    }
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return !events.empty() && events.back() == "lost:0042-SC0"; }, 5.0));
    // Guards against dropping too early: the clock must have reached 30 by the time the loss is
    // seen.
    EXPECT_GE(loop.monotonic(), 30.0);
}

}  // namespace
