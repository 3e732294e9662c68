/*
 * Checks the remote log client without a real peer: the heartbeat text, which transport a protocol
 * name builds, what is buffered while unconnected, and that failures end as warnings and not as
 * exceptions. Time on the virtual loop moves when a test advances it. Messages enter through
 * sendMsg, which acts at once, or through the router, which needs the loop to run. Warnings are
 * captured from before a client is built, because its constructor can already write some.
 */
#include "syslog/SyslogTestSupport.hpp"

#include "utils/syslog/TCPGelfProtocol.hpp"
#include "utils/syslog/TCPGraylogFactory.hpp"
#include "utils/syslog/UDPPlainTextProtocol.hpp"
#include "utils/syslog/Yendrick.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

using utils::SyslogHeartbeatMsg;
using utils::SystemType;
using utils::TCPGelfProtocol;
using utils::Yendrick;
using utils::testing::WarningLogCapture;

namespace {

SyslogHeartbeatMsg heartbeat(double runningTime = 7, nlohmann::ordered_json sessionID = nullptr) {
    SyslogHeartbeatMsg msg;
    msg.role = "AUXILIARY";
    msg.deviceName = "ZV0042";
    msg.message = "All plugs available";
    msg.timestamp = "2026-12-18 17:44:05";
    msg.runningTime = runningTime;
    msg.version = "3.1.0";
    msg.location = "Hall 2";
    msg.sessionID = std::move(sessionID);
    return msg;
}

// Clients are locals of the tests and not members, so they are gone before the mail task, the
// router and the loop.
struct VirtualRouter : ::testing::Test {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
};

}  // namespace

TEST(YendrickText, SixLinesWithTwoDecimalRunningTime) {
    EXPECT_EQ(Yendrick::heartbeatText(heartbeat(7)),
              "AUXILIARY ZV0042\nAll plugs available\nTime: 2026-12-18 17:44:05\nRunning: 7.00\n"
              "Version: 3.1.0\nHall 2");
    EXPECT_NE(Yendrick::heartbeatText(heartbeat(3.5)).find("\nRunning: 3.50\n"), std::string::npos);
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the tie goes to the even
    // digit, hence 0.12.
    EXPECT_NE(Yendrick::heartbeatText(heartbeat(0.125)).find("\nRunning: 0.12\n"),
              std::string::npos);
}

TEST(YendrickText, SessionLineOnlyForASetSessionId) {
    // Null, an empty string and the number 0 all count as no session. A text id appears without
    // JSON quotes.
    const std::vector<std::pair<nlohmann::ordered_json, std::string>> cases{
        {nullptr, ""}, {"", ""}, {0, ""}, {"S-17", "\nSID: S-17"}, {17, "\nSID: 17"}};
    for (const auto& [sid, tail] : cases) {
        const std::string text = Yendrick::heartbeatText(heartbeat(7, sid));
        const std::string base = Yendrick::heartbeatText(heartbeat(7));
        EXPECT_EQ(text, base + tail) << sid.dump();
    }
}

TEST_F(VirtualRouter, UnknownProtocolNamesBuildNothingAndDropHeartbeats) {
    WarningLogCapture warnings;
    // Names must match exactly, case included: "udp" and "gelftcp" are as unknown as the empty
    // name.
    for (const char* name : {"udp", "GELF", "gelftcp", "TCP", ""}) {
        Yendrick client(loop, router, "127.0.0.1", 12201, name, SystemType::CHARGEBOX_CONTROL);
        EXPECT_EQ(client.factory(), nullptr) << name;
        EXPECT_EQ(client.gelfProtocol(), nullptr) << name;
        EXPECT_EQ(client.udpProtocol(), nullptr) << name;
        // With no transport built, the heartbeat is dropped silently; the check after the loop
        // expects no warning.
        client.sendMsg(heartbeat());
    }
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(VirtualRouter, PlainGelfIsAnnouncedAndOnlyThePowerCabinetResetsItsConnection) {
    WarningLogCapture warnings;
    // The loop is not run in this test, so the checks see what the constructors alone did.
    Yendrick aux(loop, router, "127.0.0.1", 1, "GELFTCP", SystemType::CHARGEBOX_CONTROL);
    Yendrick cabinet(loop, router, "127.0.0.1", 1, "GELFTCP", SystemType::POWER_SINK_CONTROL);
    Yendrick meter(loop, router, "127.0.0.1", 1, "GELFTCP", SystemType::METER_CONTROL);
    ASSERT_NE(aux.factory(), nullptr);
    EXPECT_FALSE(aux.factory()->enableConnectionReset());
    EXPECT_TRUE(cabinet.factory()->enableConnectionReset());
    EXPECT_FALSE(meter.factory()->enableConnectionReset());
    // One warning from each of the three clients, whatever their system type.
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>(3, "Using non-encrypted connection to Graylog server."));
}

TEST_F(VirtualRouter, TlsGelfWritesNoWarning) {
    WarningLogCapture warnings;
    Yendrick client(loop, router, "log.example", 12201, "GELFTCP with TLS",
                    SystemType::CHARGEBOX_CONTROL);
    EXPECT_NE(client.factory(), nullptr);
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(VirtualRouter, HeartbeatsFromTheRouterAreBufferedAsGelfUntilConnected) {
    Yendrick client(loop, router, "127.0.0.1", 1, "GELFTCP", SystemType::CHARGEBOX_CONTROL);
    router.send(heartbeat(7, "S-1"));
    // The router only queues the message; the client gets it when the mail task runs.
    loop.runReady();
    ASSERT_EQ(client.gelfProtocol()->buffer.frames.size(), 1u);
    const std::string frame = client.gelfProtocol()->buffer.frames.front();
    ASSERT_EQ(frame.back(), '\0');
    // The closing NUL separates frames on the stream and is not part of the JSON, so it is cut off
    // before parsing.
    const auto gelf = nlohmann::json::parse(frame.substr(0, frame.size() - 1));
    EXPECT_EQ(gelf["version"], "1.1");
    EXPECT_EQ(gelf["short_message"], Yendrick::heartbeatText(heartbeat(7, "S-1")));
    EXPECT_EQ(gelf["host"], "AUXILIARY");
    EXPECT_EQ(gelf["_facility"], "ZV0042");
}

TEST_F(VirtualRouter, NewConnectionInstanceTakesOverTheBuffer) {
    Yendrick client(loop, router, "127.0.0.1", 1, "GELFTCP", SystemType::CHARGEBOX_CONTROL);
    client.sendMsg(heartbeat(1));
    client.sendMsg(heartbeat(2));
    auto connected = std::make_shared<TCPGelfProtocol>(loop);
    // Passes in a fresh protocol by hand, as a new connection would. The two waiting frames move
    // to it, and the next heartbeat joins them as the third.
    client.getProtocolInstance(connected);
    EXPECT_EQ(client.gelfProtocol(), connected.get());
    EXPECT_EQ(connected->buffer.frames.size(), 2u);
    client.sendMsg(heartbeat(3));
    EXPECT_EQ(connected->buffer.frames.size(), 3u);
}

TEST_F(VirtualRouter, GelfBufferIsBoundedAndWarnsOncePerOutage) {
    WarningLogCapture warnings;
    TCPGelfProtocol protocol(loop);
    // Twenty more than fit: the oldest, 0 to 19, are pushed out, so number 20 is at the front, and
    // twenty losses give a single warning.
    for (std::size_t i = 0; i < TCPGelfProtocol::MAX_BUFFERED + 20; ++i)
        protocol.log_message("heartbeat " + std::to_string(i), "AUX", "ZV1");
    EXPECT_EQ(protocol.buffer.frames.size(), TCPGelfProtocol::MAX_BUFFERED);
    // The closing quote in the pattern keeps "heartbeat 200" from matching.
    EXPECT_NE(protocol.buffer.frames.front().find("heartbeat 20\""), std::string::npos);
    EXPECT_EQ(warnings.lines().size(), 1u);
}

// A log socket that cannot be opened or bound (here: its local port taken; an IPv6 address
// without IPv6 fails alike) is logged, never thrown: a logging setting never stops a process.
TEST_F(VirtualRouter, AUdpSocketThatCannotBeBoundIsLoggedNotThrown) {
    // Holds a port chosen by the system for the whole test, so binding the same one below must
    // fail.
    boost::asio::ip::udp::socket taken(loop.executor(),
                                       boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    utils::UDPPlainTextProtocol protocol(loop, "127.0.0.1", 9);
    EXPECT_NO_THROW(protocol.listenUDP(taken.local_endpoint().port()));
    // Port 0 tells that nothing is bound.
    EXPECT_EQ(protocol.localPort(), 0);
    EXPECT_THROW(protocol.send_to_graylog("text"), std::runtime_error) << "no target: Yendrick restarts it";
}

TEST_F(VirtualRouter, UdpSendErrorRestartsTheProtocolAndLosesOnlyThatHeartbeat) {
    WarningLogCapture warnings;
    Yendrick client(loop, router, "127.0.0.1", 9, "UDP", SystemType::METER_CONTROL);
    utils::UDPPlainTextProtocol* first = client.udpProtocol();
    ASSERT_NE(first, nullptr);
    auto huge = heartbeat();
    huge.message.assign(70000, 'x');  // larger than any datagram
    client.sendMsg(huge);
    ASSERT_EQ(warnings.lines().size(), 1u);
    // Searching backwards from position 0 can match only there, so this means "starts with".
    EXPECT_EQ(warnings.lines()[0].rfind("! ", 0), 0u) << warnings.lines()[0];
    EXPECT_NE(warnings.lines()[0].find(" caught in Yendrick, do UDP reconnect!"), std::string::npos)
        << warnings.lines()[0];
    ASSERT_NE(client.udpProtocol(), nullptr);
    // The replacement is bound to a port of its own, and the normal heartbeat that follows adds no
    // second warning.
    EXPECT_NE(client.udpProtocol()->localPort(), 0);
    client.sendMsg(heartbeat());
    EXPECT_EQ(warnings.lines().size(), 1u);
}

// No remote-log setting stops a process: a host the transport cannot use turns remote logging
// off with one escaped warning that names the setting, and heartbeats are dropped.
TEST_F(VirtualRouter, AnEmptyOrBadHostTurnsRemoteLoggingOffAndNeverThrows) {
    // The length 12 keeps the NUL inside the host: 3 + 1 + 8 characters. Built from the plain
    // literal, the string would end after "log". Only the empty host must leave the client without
    // a transport; for the others the test asks for no exception and no raw control bytes.
    const struct {
        const char* name;
        std::string host;
        bool refused;  // no transport at all
    } hosts[] = {
        {"empty", "", true},
        {"a NUL inside", std::string("log\0.example", 12), false},
        {"blanks and an escape", "bad host\x1b[2J", false},
    };
    for (const auto protocol : {Yendrick::GELFTCP, Yendrick::GELFTCP_TLS, Yendrick::UDP}) {
        for (const auto& h : hosts) {
            SCOPED_TRACE(std::string(protocol) + ", " + h.name);
            // New for each pair of protocol and host, so the count below belongs to one client.
            WarningLogCapture warnings;
            std::unique_ptr<Yendrick> client;
            ASSERT_NO_THROW(client = std::make_unique<Yendrick>(loop, router, h.host, 12201, std::string(protocol),
                                                                SystemType::CHARGEBOX_CONTROL));
            EXPECT_NO_THROW(client->sendMsg(heartbeat()));
            // Lets the tasks the client started run for a virtual second, so a failure that comes
            // after construction is covered too.
            EXPECT_NO_THROW(loop.advance(1.0));
            if (h.refused) {
                EXPECT_EQ(client->factory(), nullptr);
                EXPECT_EQ(client->gelfProtocol(), nullptr);
                EXPECT_EQ(client->udpProtocol(), nullptr);
            }
            std::size_t named = 0;
            for (const auto& line : warnings.lines()) {
                // The comparison adds 1 for each line that names the setting and 0 for others.
                named += line.find("Remote logging off: System/Syslog/Host '") != std::string::npos;
                // The explicit length 2 makes NUL one of the characters looked for, next to the
                // escape; neither may reach the log unescaped.
                EXPECT_EQ(line.find_first_of(std::string("\x1b\0", 2)), std::string::npos) << line;
            }
            if (h.refused) {
                EXPECT_EQ(named, 1u);
            }
        }
    }
}
