// The vehicle link host against a recording stand-in of the C interface, on virtual time with
// loopback sockets: construction from the configuration, EVSE ids, the periodic tasks, routing
// of received frames and bytes, the stack's sends, SLAC reports, the stack's log lines, several
// plugs in one process, re-created instances and failing constructions.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "HostFixture.hpp"
#include "RecordingHost.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/VehicleLinkMessages.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
namespace asio = boost::asio;

// Builds a frame that is zero apart from the two type bytes of the Ethernet header at 12 and 13
// and the message type at 15 and 16, low byte first. frameOfType(0x64, 0x60) thus puts 0x64 at 15
// and 0x60 at 16.
std::vector<std::uint8_t> frameOfType(std::uint8_t low, std::uint8_t high, std::size_t size = 60) {
    std::vector<std::uint8_t> f(size, 0);
    if (size > 13) {
        f[12] = 0x88;
        f[13] = 0xE1;
    }
    // Both message type bytes are written or neither. A frame of 16 bytes has an index 15 but no
    // index 16, so the "short" cases below carry zero at 15 whatever type they were asked for.
    if (size > 16) {
        f[15] = low;
        f[16] = high;
    }
    return f;
}

// Shared ground of these tests. A host is made from the bench, the controller, the modem
// controller and the plug held here, while rec(*host) gives the recording instance behind it,
// through which a test plays the stack. Hosts are locals of the test bodies, so they are destroyed
// before the members they were made from.
struct Host : ::testing::Test {
    HostBench bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    LoopbackPlug plug{"Plug1"};
    cpctest::LogCapture log{{"Tesmaro-lo"}};

    std::unique_ptr<Tesmaro> make(FakeController& c, LoopbackPlug& p, RecordingQca& q) {
        return std::make_unique<Tesmaro>(bench.environment, c, bench.config, *p.plug, q,
                                         TesmaroOptions{.library = FAKE_recording});
    }
    std::unique_ptr<Tesmaro> make() { return make(controller, plug, qca); }
};

TEST_F(Host, ConstructionFollowsTheConfiguration) {
    struct Case {
        const char* name;
        std::optional<std::string> ccs;  // none: the default
        bool pnc, vdv;
        bool tls;
        std::optional<std::string> forced;
        bool isoOverDin;
    };
    // TLS is expected where PnC or VDV is on and DIN is not forced: "ISO forced, PnC on" has it,
    // "DIN forced, PnC on" has not. A single named protocol is forced. The "over" form, the
    // default and "Auto" force none, and of these three "Auto" alone does not report ISO over DIN.
    const std::vector<Case> cases{
        {"defaults", std::nullopt, false, false, false, std::nullopt, true},
        {"DIN forced, PnC on", "DIN70121", true, false, false, ProtocolNamespace::DIN_MSG_DEF, false},
        {"DIN forced, VDV on", "DIN70121", false, true, false, ProtocolNamespace::DIN_MSG_DEF, false},
        {"ISO forced, PnC on", "ISO15118_Ed1", true, false, true, ProtocolNamespace::ISO_2_MSG_DEF, false},
        {"ISO over DIN, PnC off, VDV on", "ISO15118_Ed1 over DIN70121", false, true, true, std::nullopt, true},
        {"ISO over DIN, both off", "ISO15118_Ed1 over DIN70121", false, false, false, std::nullopt, true},
        {"Auto, PnC on", "Auto", true, false, true, std::nullopt, false},
    };
    // Set once and left on for the whole table, yet the host is expected to report it just where
    // TLS is on. In the "defaults" case the setting is true and centralContractValidationAllowed()
    // is still false.
    bench.set("OCPP/ConfigurationParameters/CentralContractValidationAllowed", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a plug of its own, because a host without TLS takes the TLS socket out
        // of the plug. With a shared plug the first case would leave none for "ISO forced, PnC
        // on".
        LoopbackPlug p("Plug1");
        if (c.ccs) {
            bench.set("Dispenser/Plugs/Plug1/CcsImplementation", *c.ccs);
        } else {
            // The configuration outlives the loop pass, so a case without a value has to put the
            // key back to its default. Otherwise its result would depend on its place in the
            // table.
            bench.config.setDefault("Dispenser/Plugs/Plug1/CcsImplementation");
        }
        bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", c.pnc);
        bench.set("Dispenser/Plugs/VDV261/Enable", c.vdv);
        auto host = make(controller, p, qca);
        EXPECT_EQ(host->tlsEnabled(), c.tls);
        EXPECT_EQ(host->tlsServer() != nullptr, c.tls);
        EXPECT_EQ(p.plug->tlsSocket != nullptr, c.tls) << "the TLS socket is closed and removed without TLS";
        EXPECT_EQ(host->forcedProtocol(), c.forced);
        EXPECT_EQ(host->isoOverDin(), c.isoOverDin);
        EXPECT_EQ(host->centralContractValidationAllowed(), c.tls);
        // The plain TCP server is the active one after construction in each case, also where a TLS
        // server exists.
        EXPECT_EQ(host->activeServer(), &host->tcpServer());
        EXPECT_TRUE(host->sessionStopped);
        EXPECT_EQ(rec(*host).callbacksSet, 42);
        EXPECT_EQ(rec(*host).ip, "::1") << "the TCP socket's address, no zone";
        EXPECT_EQ(rec(*host).pollingIntervals, (std::vector<std::pair<uint16_t, bool>>{{0, false}}));
    }
}

TEST_F(Host, EvseIdsFromPlugSerialAndKind) {
    struct Case {
        const char* plugName;
        std::string serial;
        bool bidirectional;
        const char* iso;
        const char* din;
    };
    // The ISO id ends in the first eight characters of the serial followed by the digits of the
    // plug name: "1234567890" on Plug1 gives 12345678 and 1, "4711" on Plug12 gives 4711 and 12,
    // and "Front" has no digits to add. The DIN id writes the letters as hex, so WQN becomes
    // 57514e and U becomes 55, and it has 41 for CH and 49 for DE.
    const std::vector<Case> cases{
        {"Plug1", "1234567890", false, "CH*WQN*EU123456781", "41*57514e*55123456781"},
        {"Plug12", "4711", false, "CH*WQN*EU471112", "41*57514e*55471112"},
        {"Front", "12345678", false, "CH*WQN*EU12345678", "41*57514e*5512345678"},
        {"Plug2", "12345678", true, "DE*ZPD*EB123456782", "49*5a5044*42123456782"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugName);
        FakeController ctl(c.plugName);
        // The kind of plug and the serial have to be in place before the host is made, because the
        // ids are formed in the constructor and handed to the stack there.
        ctl.values.SmartCharge = c.bidirectional ? domain::PlugValues::BIDIRECTIONAL : "";
        bench.environment.deviceSerial = c.serial;
        LoopbackPlug p(c.plugName);
        log.clear();
        auto host = make(ctl, p, qca);
        EXPECT_EQ(host->isoEvseId(), c.iso);
        EXPECT_EQ(host->dinEvseId(), c.din);
        EXPECT_EQ(rec(*host).iso, c.iso);
        EXPECT_EQ(rec(*host).din, c.din);
        EXPECT_TRUE(log.has(std::string("init      ;EVSEID-ISO: \"") + c.iso + "\", EVSEID-DIN: \"" + c.din + "\""));
    }
}

TEST_F(Host, DrivesTheStackTenTimesASecondAndPollsTheModemEveryFiveSeconds) {
    auto host = make();
    bench.loop.advance(0.0);
    const int first = rec(*host).mainCalls;
    EXPECT_EQ(first, 1) << "the first call at once";
    // One second holds ten periods of 0.1 s, so ten calls follow the first one. The elapsed time
    // the stack is told is 100 for one such period.
    bench.loop.advance(1.0);
    EXPECT_EQ(rec(*host).mainCalls - first, 10);
    EXPECT_EQ(rec(*host).lastElapsed, 100);
    // Throws away what went out during the first second, so that the count below covers 1.0 s to
    // 15.9 s on the virtual clock. Polls at 5, 10 and 15 s fall inside and the one at 20 s does
    // not.
    plug.drainWire();
    bench.loop.advance(14.9);
    int polls = 0;
    for (const auto& f : plug.drainWire()) {
        // The length is asserted first because the next checks read up to index 16. A shorter
        // frame ends the test here and is not read past its end.
        ASSERT_GE(f.size(), 20u);
        EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 6), (std::vector<std::uint8_t>{0, 0xB0, 0x52, 0, 0, 1}));
        EXPECT_EQ(f[15], 0xB8);
        EXPECT_EQ(f[16], 0xA0);
        ++polls;
    }
    EXPECT_EQ(polls, 3) << "at 5, 10 and 15 s";
    EXPECT_TRUE(log.has("init      ;Using MAC: 00:00:00:00:00:00 for QCA polling frame"));
}

TEST_F(Host, ReceivedFramesGoToTheModemControllerAndByStateToTheStack) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        CPStates cp;
        bool toStack;
    };
    // The modem controller gets the frame in each case and the table says whether the stack gets
    // it too. In state A link status and the two set key types pass, while SLAC and a frame too
    // short to hold a type do not. In B and C those pass as well. A host action is kept from the
    // stack in both states tried.
    const std::vector<Case> cases{
        {"host action, state B", frameOfType(0x62, 0xA0), CPStates::STATE_B, false},
        {"host action, state A", frameOfType(0x62, 0xA0), CPStates::STATE_A, false},
        {"link status, state A", frameOfType(0xB9, 0xA0), CPStates::STATE_A, true},
        {"CM set key, state A", frameOfType(0x09, 0x60), CPStates::STATE_A, true},
        {"VS set key, state A", frameOfType(0x51, 0xA0), CPStates::STATE_A, true},
        {"SLAC, state A", frameOfType(0x64, 0x60), CPStates::STATE_A, false},
        {"SLAC, state B", frameOfType(0x64, 0x60), CPStates::STATE_B, true},
        {"short, state A", frameOfType(0xB9, 0xA0, 16), CPStates::STATE_A, false},
        {"short, state C", frameOfType(0xB9, 0xA0, 16), CPStates::STATE_C, true},
    };
    auto host = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.cp = c.cp;
        // One host serves the whole table, so the records and the log are emptied before each
        // frame. The checks below then see what this frame alone caused.
        qca.frames.clear();
        rec(*host).frames.clear();
        log.clear();
        host->sessionLog().resetCache();  // the same line again
        plug.toHost(c.frame);
        // The wait is on the modem controller because it receives the frame in each case. Waiting
        // on the stack would run into the time limit wherever the frame is held back.
        ASSERT_TRUE(bench.loop.waitForIo([&] { return !qca.frames.empty(); }, 5.0));
        EXPECT_EQ(qca.frames.front(), c.frame);
        EXPECT_EQ(rec(*host).frames.size(), c.toStack ? 1u : 0u);
        if (c.toStack) {
            EXPECT_EQ(rec(*host).frames.front(), c.frame);
        }
        // The rejection line is expected for a frame held back because of the state, such as SLAC
        // in state A. A host action is dropped without that line. The size test comes first, as
        // index 16 exists only from 17 bytes on.
        const bool hostAction = c.frame.size() >= 17 && c.frame[15] == 0x62 && c.frame[16] == 0xA0;
        EXPECT_EQ(log.has("onEth     ;Data rejected, CP_State == B:False"), !c.toStack && !hostAction);
    }
}

TEST_F(Host, TcpAndUdpBytesReachTheStackUnlessTcpIsBlocked) {
    auto host = make();
    bench.loop.advance(0.0);
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("::1"), localPort(plug.plug->tcpSocket->fd())});
    ASSERT_TRUE(bench.loop.waitForIo([&] { return host->checkTCPState(); }, 5.0));
    EXPECT_EQ(host->getPeerName(), "::1");

    // Moves the virtual clock away from its start, so that the receive time checked below cannot
    // be mistaken for an initial zero.
    bench.loop.advance(2.5);
    asio::write(client, asio::buffer(std::string("abc")));
    ASSERT_TRUE(bench.loop.waitForIo([&] { return !rec(*host).received.empty(); }, 5.0));
    EXPECT_EQ(rec(*host).received.back(), (std::pair<std::string, int32_t>{"abc", Tesmaro::RX_SOCKET_TYPE_TCP}));
    const double firstTime = host->halvekTime;
    EXPECT_DOUBLE_EQ(firstTime, bench.loop.monotonic());

    host->blockTCPReceive = true;
    // One second between the two receipts makes the time stamps tell them apart. The blocked bytes
    // still count as a receipt: the earlier time moves to lastHalvekTime and halvekTime becomes
    // firstTime + 1.0.
    bench.loop.advance(1.0);
    asio::write(client, asio::buffer(std::string("def")));
    // The log shows the refused bytes in hex, so "def" appears as 646566. Waiting for this line
    // proves that the bytes had arrived before the test checks that the stack got none.
    ASSERT_TRUE(bench.loop.waitForIo([&] { return log.has("rcvTCP    ;Received not success;646566"); }, 5.0));
    EXPECT_EQ(rec(*host).received.size(), 1u) << "blocked bytes never reach the stack";
    EXPECT_DOUBLE_EQ(host->lastHalvekTime, firstTime);
    EXPECT_DOUBLE_EQ(host->halvekTime, firstTime + 1.0);

    asio::ip::udp::socket vehicle(io, asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
    // The length is given because the request ends in a zero byte. Built from the literal alone,
    // the string would stop at that zero and hold three bytes.
    vehicle.send_to(asio::buffer(std::string("\x01\xfe\x90\x00", 4)),
                    {asio::ip::make_address("::1"), localPort(plug.plug->udpSocket->fd())});
    ASSERT_TRUE(bench.loop.waitForIo([&] { return rec(*host).received.size() == 2; }, 5.0));
    EXPECT_EQ(rec(*host).received.back().second, Tesmaro::RX_SOCKET_TYPE_UDP) << "datagrams are not blocked";

    // The stack's answers: the datagram to its sender, the stream to the connection.
    char answer[] = "SDP!";
    EXPECT_EQ(rec(*host).Send(reinterpret_cast<int8_t*>(answer), 4, false), 4);
    char got[8] = {};
    asio::ip::udp::endpoint from;
    // This call blocks without turning the loop, so it depends on the datagram having left within
    // Send. A host that only queued it for a later turn would hang the test here.
    EXPECT_EQ(vehicle.receive_from(asio::buffer(got), from), 4u);
    char frame[] = "V2G!";
    EXPECT_EQ(rec(*host).Send(reinterpret_cast<int8_t*>(frame), 4, true), 4);
    // The stream answer may need turns of the loop before it is out, so the test waits until four
    // bytes are there. The blocking read that follows then returns at once.
    ASSERT_TRUE(bench.loop.waitForIo([&] { return client.available() >= 4; }, 5.0));
    std::string stream(4, '\0');
    asio::read(client, asio::buffer(stream));
    EXPECT_EQ(stream, "V2G!");

    // Without a connection nothing was sent, and the stack hears so.
    host->cleanUpTcpConnection();
    EXPECT_FALSE(host->checkTCPState());
    EXPECT_EQ(rec(*host).Send(reinterpret_cast<int8_t*>(frame), 4, true), 0);
}

// A receive error does not end SECC discovery: here the error reported on the socket for an
// answer to a vehicle whose port had closed; the next vehicle's request still reaches the stack.
TEST_F(Host, SeccDiscoveryGoesOnAfterAReceiveError) {
    // An unconnected UDP socket on Linux does not normally report that an earlier datagram met a
    // closed port. With this option the error comes back on the socket, where the server's next
    // receive finds it.
    const int on = 1;
    ASSERT_EQ(::setsockopt(plug.plug->udpSocket->fd(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on), 0);
    auto host = make();
    bench.loop.advance(0.0);
    asio::io_context io;
    const asio::ip::udp::endpoint server{asio::ip::make_address("::1"), localPort(plug.plug->udpSocket->fd())};
    const std::string request("\x01\xfe\x90\x00", 4);
    {
        // This socket lives only to the end of the block, which closes its port. The wait inside
        // the block matters, because the host must have taken the request and its sender before an
        // answer can go to that dead port.
        asio::ip::udp::socket gone(io, asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
        gone.send_to(asio::buffer(request), server);
        ASSERT_TRUE(bench.loop.waitForIo([&] { return rec(*host).received.size() == 1; }, 5.0));
    }
    char answer[] = "SDP!";
    // The send itself succeeds with 4 bytes. The refusal from the closed port comes back
    // afterwards and shows up as a failed receive.
    EXPECT_EQ(rec(*host).Send(reinterpret_cast<int8_t*>(answer), 4, false), 4);
    ASSERT_TRUE(bench.loop.waitForIo([&] { return log.has("UDPServer ;receive failed"); }, 5.0));
    // After the error the server pauses before it receives again. Advancing by the longest
    // possible pause covers whichever delay was chosen, without tying the test to its exact
    // length.
    bench.loop.advance(framework::AcceptBackoff::MAX_DELAY);
    asio::ip::udp::socket vehicle(io, asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
    vehicle.send_to(asio::buffer(request), server);
    EXPECT_TRUE(bench.loop.waitForIo([&] { return rec(*host).received.size() == 2; }, 5.0))
        << "the next vehicle's request is still taken";
}

TEST_F(Host, ANewConnectionReplacesTheOld) {
    auto host = make();
    bench.loop.advance(0.0);
    asio::io_context io;
    asio::ip::tcp::socket first(io), second(io);
    const asio::ip::tcp::endpoint server{asio::ip::make_address("::1"), localPort(plug.plug->tcpSocket->fd())};
    first.connect(server);
    // The first connection has to be accepted before the second one is opened, or there would be
    // no open connection to replace.
    ASSERT_TRUE(bench.loop.waitForIo([&] { return host->checkTCPState(); }, 5.0));
    second.connect(server);
    ASSERT_TRUE(bench.loop.waitForIo([&] { return log.has("TCPServer ;new connection replaces the open one"); }, 5.0));
    EXPECT_EQ(controller.connectionsClosed, 1) << "the vehicle's old connection ended: the controller hears so";
    char byte;
    boost::system::error_code ec;
    // A blocking read on the old client. It ends with eof because the host closed that connection
    // in order; a reset would give another error code.
    first.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the old connection is closed";
    asio::write(second, asio::buffer(std::string("x")));
    ASSERT_TRUE(bench.loop.waitForIo([&] { return !rec(*host).received.empty(); }, 5.0));
    // The old reader's end is not a second close; the server's own close is none.
    bench.loop.advance(0.1);
    host->cleanUpTcpConnection();
    bench.loop.advance(0.1);
    EXPECT_EQ(controller.connectionsClosed, 1);
}

TEST_F(Host, SlacReportsReachTheControllerAndTheModemController) {
    auto host = make();
    auto& s = rec(*host);
    uint8_t runId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    // The virtual clock starts at zero, so the time handed to the controller on IndSlacStarted
    // must be exactly 3.0.
    bench.loop.advance(3.0);
    s.IndSlacStarted(runId, mac);
    EXPECT_FALSE(host->sessionStopped);
    EXPECT_EQ(host->lastStackCallback, "IndSlacStarted");
    EXPECT_EQ(controller.halvekTime, 3.0);
    EXPECT_EQ(qca.started, 1);
    ASSERT_EQ(s.nmks.size(), 1u) << "a fresh key for the association";
    EXPECT_EQ(s.nids.front()[7], 0) << "the NID's seven bytes and a zero";
    EXPECT_TRUE(log.has("SlacStarte;runId:[1, 2, 3, 4, 5, 6, 7, 8]\t srcMacAddr[2, 0, 0, 0, 0, 9]"));
    // Each of the three reports raises its own start event, so E_START_SLAC stands three times in
    // the event list checked further down.
    for (int i = 0; i < 3; ++i) s.IndStartAttenCharInd(runId, mac, 10, 6);
    uint8_t groups[100] = {20, 21};
    // The third argument is how many entries of the array count. With 2 the entries 20 and 21 are
    // listed and averaged to 20.5, and the zeros behind them are left out.
    s.IndAttenCharInd(runId, 10, 2, groups);
    EXPECT_TRUE(log.has("\tavgAtteChar:[20, 21]\tsumAvgAttenChar:20.5"));
    // A count of zero leaves nothing to divide by. The handler has to log an empty list and a
    // note, not fail on the division.
    s.IndAttenCharInd(runId, 10, 0, groups);
    EXPECT_TRUE(log.has("\tavgAtteChar:[] zero Division"));
    controller.retrying = true;
    s.IndAttenCharRsp(runId, mac, 1);
    EXPECT_EQ(controller.retryResults, std::vector<int>{1});
    EXPECT_EQ(qca.finished, std::vector<bool>{false});
    EXPECT_TRUE(log.has("\tsrcMacAdr:[2, 0, 0, 0, 0, 9] Failed"));
    // Result 1 is an accepted key and result 0 a refused one. The modem controller is told of
    // both, while the stack's keys go from one to two over the pair, the second being the
    // replacement.
    s.IndCMSetKeyCnf(1);
    EXPECT_EQ(qca.newKeys, 1);
    s.IndCMSetKeyCnf(0);
    EXPECT_EQ(qca.newKeys, 2) << "a refused key is replaced";
    EXPECT_EQ(s.nmks.size(), 2u);
    EXPECT_TRUE(log.has("CMSetKeyCn;Failed try again"));
    s.IndSlacFinished(runId, true);
    // Failures reported after a success raise no event, which is why the list ends with a single
    // E_SLAC_FINISHED. They still set bSlacFailed, so both flags are true at the same time.
    s.IndSlacFinished(runId, false);
    s.IndSlacFinished(runId, false);
    EXPECT_EQ(controller.events,
              (std::vector<ChargeControllerEvent>{ChargeControllerEvent::E_START_SLAC, ChargeControllerEvent::E_START_SLAC,
                                                  ChargeControllerEvent::E_START_SLAC,
                                                  ChargeControllerEvent::E_SLAC_FINISHED}));
    EXPECT_TRUE(host->stCC.bSlacSuccesfull);
    EXPECT_TRUE(host->stCC.bSlacFailed);
    EXPECT_TRUE(log.has("SlacFinish;SLAC: False, EVENT: None"));
    // With the success flag cleared the same report raises E_SLAC_FAILED. bSlacFailed is still set
    // from before, so it is the success flag and not the failure flag that holds the event back.
    host->stCC.bSlacSuccesfull = false;
    s.IndSlacFinished(runId, false);
    EXPECT_EQ(controller.events.back(), ChargeControllerEvent::E_SLAC_FAILED);
    // No line holds a key.
    for (const auto& nmk : s.nmks) {
        std::string hex;
        for (auto b : nmk) hex += fmt::format("{:02x}", b);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
}

TEST_F(Host, KeysInLoggedFramesAreMasked) {
    // Writes the sixteen bytes A0 to AF at the given offset of its own copy of the frame. The run
    // is easy to find in a hex dump and the caller's frame stays as it was.
    auto key = [](std::vector<std::uint8_t> f, std::size_t at) {
        for (std::size_t i = 0; i < 16; ++i) f[at + i] = static_cast<std::uint8_t>(0xA0 + i);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::size_t at;
    };
    // The key's place depends on the message type, and each frame is long enough to hold it whole:
    // 41 to 56 and 21 to 36 in 60 bytes, 93 to 108 in 110 bytes.
    const std::vector<Case> cases{
        {"CM_SET_KEY.REQ", key(frameOfType(0x08, 0x60), 41), 41},
        {"CM_SLAC_MATCH.CNF", key(frameOfType(0x7D, 0x60, 110), 93), 93},
        {"VS_SET_KEY.REQ", key(frameOfType(0x50, 0xA0), 21), 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto masked = Tesmaro::maskedFrame(c.frame);
        EXPECT_EQ(std::vector<std::uint8_t>(masked.begin() + c.at, masked.begin() + c.at + 16), std::vector<std::uint8_t>(16, 0));
        EXPECT_EQ(std::vector<std::uint8_t>(masked.begin(), masked.begin() + c.at),
                  std::vector<std::uint8_t>(c.frame.begin(), c.frame.begin() + c.at));
    }
    // Sent frames are logged at debug level, so the level is raised for this one send and put back
    // to Info right after it.
    framework::getLogger("Tesmaro-lo")->setLevel(framework::LogLevel::Debug);
    auto host = make();
    auto frame = cases[0].frame;
    rec(*host).SendEthernetPacket(static_cast<uint32_t>(frame.size()), frame.data());
    framework::getLogger("Tesmaro-lo")->setLevel(framework::LogLevel::Info);
    // Without this check the search for the key would also pass on an empty log. It proves that
    // the frame was logged at all.
    ASSERT_TRUE(log.has("Eth       ;Send;"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("a0a1a2a3a4a5"), std::string::npos) << line;
    EXPECT_EQ(plug.drainWire().back(), frame) << "the frame itself leaves whole";
}

TEST_F(Host, TheStacksLogLines) {
    auto host = make();
    auto& s = rec(*host);
    log.clear();
    s.Write(3, "value %i here", 7);
    s.Write(3, "no conversion", 7);
    s.Write(6, "level %i has no name", 1);
    s.Write(1, "two %i %i", 1);
    s.Write(1, "lone %", 1);
    s.Write2(2, "%u and %u", 5, 6);
    s.Write2(2, "only %u", 5, 6);
    s.Write2Char(4, "a %s", "x", nullptr);
    s.Write2Char(4, "b %s %s", "x", "y");
    s.Write2Char(4, "c %s", nullptr, nullptr);
    s.Write2Char(4, "d %s", "", nullptr);
    s.Write2Char(4, "e %s %s", "x", nullptr);
    // Five of the twelve calls leave no line: the level without a name, the lone percent sign, and
    // the texts whose conversions do not match the arguments, namely "two", "only" and "e". A text
    // without a conversion passes as it is. In Write2Char a null or empty first string counts as
    // no argument, so "%s" stays in the text.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Write     ;MsgLevel: Info\tMsg: value 7 here",
                                                     "Write     ;MsgLevel: Info\tMsg: no conversion",
                                                     "Write2    ;MsgLevel: Warning\tMsg: 5 and 6",
                                                     "Write2Char;MsgLevel:Debug\tMsg:a x",
                                                     "Write2Char;MsgLevel:Debug\tMsg:b x y",
                                                     "Write2Char;MsgLevel:Debug\tMsg:c %s",
                                                     "Write2Char;MsgLevel:Debug\tMsg:d %s"}));
}

// A failing request handler answers FAILED, whatever it had set before it failed; a failing
// callback that answers no request sets no response code.
TEST_F(Host, AFailingHandlerIsLoggedAndAnsweredZero) {
    auto host = make();
    auto& s = rec(*host);
    // Makes the controller throw "charge controller down" when the handler reaches it. The
    // exception must end inside the host, because the caller is a C interface.
    controller.failChecks = true;
    s.IndCurrentDemand(7, nullptr, 400, 5, 10, 3, 0, 0);
    EXPECT_TRUE(log.has("IndCurrent;ERROR: charge controller down"));
    EXPECT_TRUE(controller.events.empty()) << "the handler ended at the failing step";
    EXPECT_EQ(s.responseCodes, std::vector<std::string>{"FAILED"});
    // Emptied so that the last check covers the next two calls together. It finds one FAILED, from
    // the payment selection, which shows that the certificate check added none.
    s.responseCodes.clear();
    EXPECT_FALSE(s.ValidateCertificateChain(7, nullptr, 0));
    // The byte 0xFF occurs in no valid UTF-8 text, so decoding the id fails before the handler can
    // use it.
    uint8_t bad[50] = {'C', 0xFF, 0};
    s.IndServicePaymentSelection(7, reinterpret_cast<const char*>(bad), 1);
    EXPECT_TRUE(log.has("IndService;ERROR: text is not valid UTF-8"));
    EXPECT_EQ(s.responseCodes, std::vector<std::string>{"FAILED"});
}

TEST_F(Host, TwoPlugsEachReachOnlyTheirOwnHost) {
    FakeController second("Plug2");
    RecordingQca secondQca;
    LoopbackPlug secondPlug("Plug2");
    auto a = make();
    auto b = make(second, secondPlug, secondQca);
    // The callbacks are plain C entry points, and the slot decides which host a call belongs to.
    // Two hosts with the same slot would receive each other's calls.
    EXPECT_NE(a->entrySlot(), b->entrySlot());
    uint8_t runId[8] = {}, mac[6] = {};
    rec(*b).IndStartAttenCharInd(runId, mac, 10, 6);
    EXPECT_TRUE(controller.events.empty());
    EXPECT_EQ(second.events.size(), 1u);
    rec(*a).IndSlacStarted(runId, mac);
    EXPECT_EQ(qca.started, 1);
    EXPECT_EQ(secondQca.started, 0);
    EXPECT_FALSE(a->sessionStopped);
    EXPECT_TRUE(b->sessionStopped);
}

TEST_F(Host, ARecreatedInstanceReachesTheSameHost) {
    auto host = make();
    // A reference to the first instance's record, taken before the change. The record can still be
    // read once its instance is deleted, while rec(*host) looks up the current instance each time.
    recording::Instance& old = rec(*host);
    void* oldHandle = host->stackInstance();
    host->_createInstance();
    EXPECT_TRUE(old.deleted) << "the old instance goes first";
    EXPECT_NE(host->stackInstance(), oldHandle);
    EXPECT_FALSE(rec(*host).deleted);
    // The new instance starts without callbacks, so the full set has to be registered again. The
    // call through it below shows that it leads to the same controller.
    EXPECT_EQ(rec(*host).callbacksSet, 42);
    uint8_t runId[8] = {}, mac[6] = {};
    rec(*host).IndStartAttenCharInd(runId, mac, 10, 6);
    EXPECT_EQ(controller.events.size(), 1u);
    bench.loop.advance(0.0);
    EXPECT_GE(rec(*host).mainCalls, 1) << "the main loop drives the new instance";
}

TEST_F(Host, FailedConstructionsLeaveNothingBehind) {
    cpctest::LogCapture warnings{{std::string(framework::WARNING_LOGGER_NAME)}};
    {
        LoopbackPlug down("Plug1", /*tcp=*/false);
        // Caught by hand because the error code and the text are both checked. An exception of
        // another type leaves the test body and fails the test as well.
        try {
            make(controller, down, qca);
            FAIL() << "built without a TCP socket";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EIO);
            EXPECT_NE(std::string(e.what()).find("Interface lo is not up !"), std::string::npos);
        }
        EXPECT_TRUE(warnings.has("Interface lo is not up !"));
        EXPECT_FALSE(qca.hooked) << "the key hook is withdrawn";
    }
    {
        LoopbackPlug noSuch("Plug1");
        // Names an interface that does not exist, so this construction fails although the plug's
        // sockets are in order.
        noSuch.plug->qcaInterface = "qca3";
        EXPECT_THROW(make(controller, noSuch, qca), std::runtime_error);
        EXPECT_FALSE(qca.hooked);
    }
    EXPECT_THROW(std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug.plug, qca,
                                           TesmaroOptions{.library = "NoSuchPellinor.so"}),
                 std::runtime_error);
    EXPECT_FALSE(qca.hooked);
    // No entry slot stayed taken.
    std::vector<std::unique_ptr<LoopbackPlug>> plugs;
    std::vector<std::unique_ptr<FakeController>> controllers;
    // Declared after the plugs and controllers so that the hosts are destroyed first, while what
    // they were made from still exists.
    std::vector<std::unique_ptr<Tesmaro>> hosts;
    // Three constructions have failed by now. Had one of them kept its slot, this loop would throw
    // before it reached MAX_INSTANCES hosts. The one built after it must fail because the slots
    // are used up.
    for (int i = 0; i < Tesmaro::MAX_INSTANCES; ++i) {
        plugs.push_back(std::make_unique<LoopbackPlug>("Plug" + std::to_string(i)));
        controllers.push_back(std::make_unique<FakeController>("Plug" + std::to_string(i)));
        hosts.push_back(make(*controllers.back(), *plugs.back(), qca));
    }
    LoopbackPlug oneTooMany("Plug9");
    EXPECT_THROW(make(controller, oneTooMany, qca), std::runtime_error);
}

TEST_F(Host, SeccDiscoveryNamesTheServerAndAfterAPauseIgnoresSdpForSixSeconds) {
    // Declared before the host, which is given a pointer to it, so that the store is still there
    // when the host is destroyed.
    VWGroupBiDiSingleton store;
    bench.set("Dispenser/Plugs/VW-BiDi/Enable", true);
    auto host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug.plug, qca,
                                          TesmaroOptions{.library = FAKE_recording, .vwStore = &store});
    EXPECT_TRUE(store.hasMember("Plug1"));
    auto& s = rec(*host);
    // Both flags are set by hand so that the check below can tell that discovery cleared them.
    host->stCC.bSlacSuccesfull = host->stCC.bSlacFailed = true;
    s.IndSECCDiscovery(0x00);  // TLS asked for, none here
    EXPECT_EQ(s.listenPort, host->tcpServer().getPort());
    EXPECT_EQ(s.security, 0x10);
    EXPECT_FALSE(host->stCC.bSecurityEnabled);
    EXPECT_FALSE(host->stCC.bSlacSuccesfull || host->stCC.bSlacFailed);
    EXPECT_EQ(controller.events.back(), ChargeControllerEvent::E_SECC_REQ);
    EXPECT_FALSE(host->udpServer().ignoringSDPRequests());

    // The pause mark works once: the next discovery consumes it and opens the window in which
    // further requests are ignored. The discovery before it, without the mark, opened none.
    host->fromPauseMEB = true;
    s.IndSECCDiscovery(0x10);
    EXPECT_FALSE(host->fromPauseMEB);
    EXPECT_TRUE(host->udpServer().ignoringSDPRequests());
    // The two steps bracket the limit, with the window still open at 5.9 s and closed at 6.1 s.
    bench.loop.advance(5.9);
    EXPECT_TRUE(host->udpServer().ignoringSDPRequests());
    bench.loop.advance(0.2);
    EXPECT_FALSE(host->udpServer().ignoringSDPRequests()) << "the window closes after 6 s";
}

TEST_F(Host, AVirtualModemReportsStateCOnTheHandshake) {
    // The override ends with this scope, so the flag does not reach other tests in the same
    // process.
    framework::FeatureFlags::ScopedOverride virtualPlc("VIRTUAL_PLC", true);
    std::vector<domain::CpStateMessage> states;
    bench.router.registerHandler<domain::CpStateMessage>([&](const domain::CpStateMessage& m) { states.push_back(m); });
    auto host = make();
    rec(*host).IndSupportedAppProtocol(0);
    // The state travels as a message through the router, so the loop is turned before the
    // handler's list is read.
    bench.loop.advance(0.0);
    bench.loop.runReady();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].cpState, CPStates::STATE_C);
    EXPECT_EQ(states[0].plugName, "Plug1");
    EXPECT_TRUE(log.has("SupportApp;appProtCount: 0;Available Protocols: []"));
}

TEST_F(Host, ResetDataEmptiesTheRecordsTheLogCacheAndTheVwEntry) {
    VWGroupBiDiSingleton store;
    bench.set("Dispenser/Plugs/VW-BiDi/Enable", true);
    auto host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug.plug, qca,
                                          TesmaroOptions{.library = FAKE_recording, .vwStore = &store});
    store.member("Plug1").values["soc"] = 50;
    host->stCC.contractAuthDone = true;
    host->stPEV.pevSessionId = 9;
    host->stEVSE.evseDCStatusCode = "EVSE_Ready";
    // Puts the line into the log cache. The same line is written again after resetData and must
    // appear then, which it would not if the cache still held it.
    host->sessionLog().info("x", "once");
    host->resetData();
    EXPECT_FALSE(host->stCC.contractAuthDone);
    EXPECT_EQ(host->stPEV.pevSessionId, 0u);
    // Compared with a freshly made record and not with a literal, so the test follows the default
    // if that changes.
    EXPECT_EQ(host->stEVSE.evseDCStatusCode, QRXevseDataStruct{}.evseDCStatusCode);
    EXPECT_TRUE(store.member("Plug1").values.empty());
    log.clear();
    host->sessionLog().info("x", "once");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(Host, VwBidirectionalChargingWithoutTheStoreIsAClearError) {
    // The host made here gets no store in its options. The missing store must stop the
    // construction at once, with the key hook taken back.
    bench.set("Dispenser/Plugs/VW-BiDi/Enable", true);
    EXPECT_THROW(make(), std::invalid_argument);
    EXPECT_FALSE(qca.hooked);
}

}  // namespace
}  // namespace vehiclelink
