// The power-flow server and client on virtual time over the in-process datagram network.

#include "framework/async/Loop.hpp"
#include "net/PowerFlowLink.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace {

using net::DatagramPeer;
using Json = nlohmann::json;

class PowerFlowLinkTest : public ::testing::Test {
protected:
    PowerFlowLinkTest() {
        server.start({.host = "127.0.0.1", .port = 0, .sendInterval = 0.05, .timeoutAfter = 0.5});
        server.addActivePowerProfile("P1", {});
    }
    // A consumer port that records what it receives.
    struct Consumer {
        std::unique_ptr<net::DatagramPort> port;
        std::vector<Json> received;
    };
    std::unique_ptr<Consumer> consumer(const std::string& host = "127.0.0.1") {
        auto c = std::make_unique<Consumer>();
        Consumer* raw = c.get();
        c->port = ports(host, 0, [raw](std::string_view d, const DatagramPeer&) {
            raw->received.push_back(Json::parse(d));
        });
        return c;
    }
    void send(Consumer& c, const std::string& text) {
        c.port->sendTo(text, {"127.0.0.1", server.port()});
        loop.runReady();
    }
    static std::string req(const std::string& id, double v, double i, bool open = false) {
        return Json{{"profileId", id}, {"voltageRequest", v}, {"currentRequest", i},
                    {"openLoad", open}, {"maxEvVoltage", 500.0}}
            .dump();
    }
    static std::string numbered(std::uint32_t sequence, double v, double i) {
        return Json{{"profileId", "P2"}, {"voltageRequest", v}, {"currentRequest", i},
                    {"openLoad", false}, {"maxEvVoltage", 500.0}, {"sequence", sequence}}
            .dump();
    }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    net::InProcessDatagramNetwork network{loop};
    net::DatagramPortFactory ports = network.factory();
    std::vector<std::string> timeouts;
    net::PowerFlowServer server{loop, [this](const std::string& id) { timeouts.push_back(id); },
                                ports};
};

TEST_F(PowerFlowLinkTest, RequestsReachGetRequestAndAnswersCarryTheStackState) {
    const auto before = server.getRequest("P1");
    EXPECT_EQ(before.voltageRequest, 0.0);
    EXPECT_EQ(before.currentRequest, 0.0);
    EXPECT_TRUE(before.openLoad);
    auto c = consumer();
    send(*c, req("P1", 400.0, -12.5));
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 400.0);
    EXPECT_EQ(server.getRequest("P1").currentRequest, -12.5);
    EXPECT_FALSE(server.getRequest("P1").openLoad);
    server.updateState("P1", 399.0, -12.0, net::PowerStackState::READY);
    loop.advance(0.12);
    ASSERT_GE(c->received.size(), 2u);
    EXPECT_EQ(c->received.back(),
              (Json{{"profileId", "P1"}, {"voltage", 399.0}, {"current", -12.0}, {"status", "READY"}}));
}

TEST_F(PowerFlowLinkTest, InvalidDatagramsUnknownProfilesAndOtherSendersAreIgnored) {
    auto first = consumer();
    auto second = consumer();
    send(*first, req("P1", 400.0, 10.0));
    const std::vector<std::string> ignored{
        "not json", "[1, 2]", R"({"profileId": "P1"})",
        R"({"profileId": "P1", "voltageRequest": 1e999, "currentRequest": 1, "openLoad": false})",
        R"({"profileId": "P1", "voltageRequest": "400", "currentRequest": 1, "openLoad": false})",
        req("P7", 800.0, 80.0)};
    for (const auto& d : ignored) send(*first, d);
    send(*second, req("P1", 900.0, 99.0));
    send(*second, req("P1", 901.0, 99.0));
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 400.0);
    EXPECT_EQ(server.getRequest("P7").voltageRequest, 0.0);
    loop.advance(0.2);
    EXPECT_TRUE(second->received.empty());
    EXPECT_FALSE(first->received.empty());
}

TEST_F(PowerFlowLinkTest, SilenceFromAProfilesFirstRequestOnGivesOneTimeOutAndFreesTheBinding) {
    loop.advance(2.0);
    EXPECT_TRUE(timeouts.empty()) << "the time-out runs from the first request";
    auto first = consumer();
    send(*first, req("P1", 400.0, 10.0));
    loop.advance(0.4);
    send(*first, req("P1", 410.0, 10.0));
    loop.advance(0.4);
    EXPECT_TRUE(timeouts.empty());
    loop.advance(0.2);
    EXPECT_EQ(timeouts, std::vector<std::string>{"P1"});
    loop.advance(2.0);
    EXPECT_EQ(timeouts.size(), 1u);
    auto second = consumer();
    send(*second, req("P1", 500.0, 5.0));
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 500.0);
    server.removePowerProfile("P1");
    send(*second, req("P1", 600.0, 5.0));
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 0.0);
    loop.advance(1.0);
    EXPECT_EQ(timeouts.size(), 1u);
}

// A profile's requests come from its consumer's host only, in order; beyond the stack's ranges
// they are taken at them.
TEST_F(PowerFlowLinkTest, AProfileTakesOnlyItsConsumersNewerRequestsClampedToTheStacksRanges) {
    server.addActivePowerProfile("P2", {.consumerHost = "10.0.0.2", .maxVoltage = 920.0, .maxCurrent = 200.0});
    auto stranger = consumer("10.0.0.9");
    auto own = consumer("10.0.0.2");
    // The stranger is first: it gets nothing, the consumer is taken after it.
    send(*stranger, numbered(1, 900.0, 150.0));
    EXPECT_EQ(server.getRequest("P2").voltageRequest, 0.0);
    send(*own, numbered(5, 400.0, 100.0));
    EXPECT_EQ(server.getRequest("P2").voltageRequest, 400.0);
    struct Case {
        const char* name;
        std::string datagram;
        double voltage, current;  // the request afterwards
    };
    const std::vector<Case> cases{
        {"an older datagram", numbered(4, 410.0, 90.0), 400.0, 100.0},
        {"a replayed one", numbered(5, 410.0, 90.0), 400.0, 100.0},
        {"unnumbered once numbered", req("P2", 410.0, 90.0), 400.0, 100.0},
        {"below 0 V", numbered(6, -1e9, 10.0), 400.0, 100.0},
        {"beyond the stack's voltage", numbered(7, 950.0, 10.0), 920.0, 10.0},
        {"beyond the stack's current", numbered(8, 400.0, 500.0), 400.0, 200.0},
        {"beyond it discharging", numbered(9, 400.0, -1e9), 400.0, -200.0},
        {"a newer one within the ranges", numbered(10, 420.0, -150.0), 420.0, -150.0},
        {"the stranger, numbered ahead", numbered(99, 900.0, 200.0), 420.0, -150.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(std::string(c.name).starts_with("the stranger") ? *stranger : *own, c.datagram);
        EXPECT_EQ(server.getRequest("P2").voltageRequest, c.voltage);
        EXPECT_EQ(server.getRequest("P2").currentRequest, c.current);
    }
    loop.advance(0.2);
    EXPECT_TRUE(stranger->received.empty()) << "nothing is answered to a stranger";
    EXPECT_FALSE(own->received.empty());
    // Silent past its time-out: the request is gone, not kept.
    loop.advance(0.5);
    EXPECT_NE(std::find(timeouts.begin(), timeouts.end(), "P2"), timeouts.end());
    const auto after = server.getRequest("P2");
    EXPECT_EQ(after.voltageRequest, 0.0);
    EXPECT_EQ(after.currentRequest, 0.0);
    EXPECT_TRUE(after.openLoad);
}

TEST_F(PowerFlowLinkTest, ClientStreamsRequestsAndReportsTheOtherStacksOutput) {
    std::vector<std::string> losses;
    net::PowerFlowClient client(loop, "0042-PS0",
                                [&](const std::string& id) { losses.push_back(id); }, ports);
    EXPECT_FALSE(client.communicationActive());
    client.setRequestData(450.0, 20.0, false);
    client.startConnection("P1", {"127.0.0.1", server.port()}, 0.05, 0.5);
    EXPECT_TRUE(client.communicationActive());
    server.updateState("P1", 449.0, 19.5, net::PowerStackState::RAMPING_UP);
    loop.advance(0.3);
    EXPECT_EQ(server.getRequest("P1").voltageRequest, 450.0);
    EXPECT_EQ(client.getPowerOutput(), std::make_pair(449.0, 19.5));
    EXPECT_EQ(client.getStatus(), net::PowerStackState::RAMPING_UP);
    client.haltTransmission();
    EXPECT_FALSE(client.communicationActive());
    loop.advance(2.0);
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(timeouts, std::vector<std::string>{"P1"}) << "the server saw the client stop";

    // A server that never answers: one loss, then the link is down.
    client.startConnection("P2", {"127.0.0.1", server.port()}, 0.05, 0.5);
    loop.advance(0.6);
    EXPECT_EQ(losses, std::vector<std::string>{"P2"});
    EXPECT_FALSE(client.communicationActive());
}

}  // namespace
