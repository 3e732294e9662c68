// The power-flow server over UDP on 127.0.0.1 against a Python consumer with two senders.

#include "framework/async/Loop.hpp"
#include "net/PowerFlowLink.hpp"
#include "net_ws/PeerProcess.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

using Json = nlohmann::json;

std::string req(double v, double i) {
    return Json{{"profileId", "P1"},
                {"voltageRequest", v},
                {"currentRequest", i},
                {"openLoad", false},
                {"maxEvVoltage", 500.0}}
        .dump();
}

TEST(PowerFlowPeer, ScriptedConsumerIsServedAndASecondSenderAndAnUnknownProfileAreIgnored) {
    framework::Loop loop{framework::Loop::Mode::Real};
    std::vector<std::string> timeouts;
    net::PowerFlowServer server(
        loop, [&](const std::string& id) { timeouts.push_back(id); }, net::udpPorts(loop));
    server.start({.host = "127.0.0.1", .port = 0, .sendInterval = 0.05, .timeoutAfter = 2.0});
    server.addActivePowerProfile("P1", {});
    server.updateState("P1", 401.0, 9.5, net::PowerStackState::READY);

    net::test::PeerProcess peer(
        {"/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/powerflow/consumer.py",
         std::to_string(server.port())});
    auto seen = [&](std::string_view prefix) {
        peer.poll();
        for (const auto& l : peer.lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(loop.runUntil([&] { return seen("ready"); }, 10.0));
    peer.send("A " + req(400.0, 10.0));
    ASSERT_TRUE(
        loop.runUntil([&] { return server.getRequest("P1").voltageRequest == 400.0; }, 10.0));
    peer.send("B " + req(900.0, 90.0));
    peer.send(
        R"(A {"profileId": "P9", "voltageRequest": 1, "currentRequest": 1, "openLoad": false})");
    ASSERT_TRUE(loop.runUntil([&] { return seen("A {"); }, 10.0));
    for (const auto& l : peer.lines()) {
        if (l.rfind("A ", 0) != 0) continue;
        const Json answer = Json::parse(l.substr(2));
        EXPECT_EQ(
            answer,
            (Json{{"profileId", "P1"}, {"voltage", 401.0}, {"current", 9.5}, {"status", "READY"}}));
    }
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 400.0);
    EXPECT_EQ(server.getRequest("P9").voltageRequest, 0.0);
    // Silence from A: one time-out (long enough that B's request cannot come after it).
    ASSERT_TRUE(loop.runUntil([&] { return !timeouts.empty(); }, 10.0));
    EXPECT_EQ(timeouts, std::vector<std::string>{"P1"});
    EXPECT_FALSE(seen("B "));
}

}  // namespace

namespace {

// A process held up (descheduled on a loaded machine) runs every timer that came due meanwhile
// before it reads its sockets: a server and a client on one loop over UDP, the loop held for
// three time-outs, and neither side may take its own pause for the other's silence. A peer that
// really falls silent is still lost after its time-out.
TEST(PowerFlowPeer, ALoopHeldUpLongerThanTheTimeOutLosesNeitherSideAndASilentPeerIsStillLost) {
    framework::Loop loop{framework::Loop::Mode::Real};
    std::vector<std::string> serverLost;
    std::vector<std::string> clientLost;
    net::PowerFlowServer server(
        loop, [&](const std::string& id) { serverLost.push_back(id); }, net::udpPorts(loop));
    const double timeoutAfter = 0.2;
    server.start(
        {.host = "127.0.0.1", .port = 0, .sendInterval = 0.02, .timeoutAfter = timeoutAfter});
    server.addActivePowerProfile("P1", {});
    server.updateState("P1", 401.0, 9.5, net::PowerStackState::READY);
    net::PowerFlowClient client(
        loop, "consumer", [&](const std::string& id) { clientLost.push_back(id); },
        net::udpPorts(loop));
    client.setRequestData(400.0, 10.0, false);
    client.startConnection("P1", net::DatagramPeer{"127.0.0.1", server.port()}, 0.02, timeoutAfter);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return server.getRequest("P1").voltageRequest == 400.0 &&
                   client.getPowerOutput().first == 401.0;
        },
        10.0));

    for (int round = 0; round < 2; ++round) {
        // Held up inside one handler, as a descheduled process is.
        loop.post(
            [&] { std::this_thread::sleep_for(std::chrono::duration<double>(3 * timeoutAfter)); });
        client.setRequestData(410.0 + round, 10.0, false);
        server.updateState("P1", 402.0 + round, 9.5, net::PowerStackState::READY);
        const auto through = [&] {
            return server.getRequest("P1").voltageRequest == 410.0 + round &&
                   client.getPowerOutput().first == 402.0 + round;
        };
        loop.runUntil([&] { return through() || !serverLost.empty() || !clientLost.empty(); },
                      10.0);
        EXPECT_TRUE(serverLost.empty());
        EXPECT_TRUE(clientLost.empty());
        ASSERT_TRUE(through());
        EXPECT_TRUE(client.communicationActive());
    }

    // The client stops sending: the server loses it, once.
    client.haltTransmission();
    ASSERT_TRUE(loop.runUntil([&] { return !serverLost.empty(); }, 10.0));
    EXPECT_EQ(serverLost, std::vector<std::string>{"P1"});
}

}  // namespace
