// The remote log client against real listeners on 127.0.0.1: a UDP socket, a TCP acceptor and
// openssl s_server for GELF over TLS.

#include "syslog/SyslogTestSupport.hpp"

#include "security/support/TestPki.hpp"
#include "security/support/TlsProbe.hpp"
#include "utils/syslog/TCPGelfProtocol.hpp"
#include "utils/syslog/TCPGraylogFactory.hpp"
#include "utils/syslog/Yendrick.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace asio = boost::asio;
using utils::SyslogHeartbeatMsg;
using utils::SystemType;
using utils::Yendrick;
using namespace security::testing;

namespace {

// Everything but the message and the session id is fixed, so a second call with the same arguments
// gives the text a test expects to receive.
SyslogHeartbeatMsg heartbeat(std::string message, nlohmann::ordered_json sid = nullptr) {
    SyslogHeartbeatMsg msg;
    msg.role = "POWER_CABINET";
    msg.deviceName = "ZV0007";
    msg.message = std::move(message);
    msg.timestamp = "2026-12-18 09:00:00";
    msg.runningTime = 3.5;
    msg.version = "3.1.0";
    msg.location = "Depot";
    msg.sessionID = std::move(sid);
    return msg;
}

// The short_message of every NUL-terminated GELF frame in `data`.
std::vector<std::string> gelfMessages(const std::string& data) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A piece without its closing NUL is left out, so callers can ask again while bytes still
    // arrive: one whole frame and half of the next count as 1.
    for (std::size_t nul = data.find('\0'); nul != std::string::npos;
         start = nul + 1, nul = data.find('\0', start)) {
        auto frame = data.substr(start, nul - start);
        // Text ahead of the first brace is passed over, such as lines a server process prints
        // before the data; a piece without a brace is skipped.
        const auto brace = frame.find('{');
        if (brace == std::string::npos) continue;
        out.push_back(nlohmann::json::parse(frame.substr(brace))["short_message"]);
    }
    return out;
}

// A real loop with the router's mail running; components built in a test are dropped and the
// loop runs on briefly so their tasks unwind before the loop goes.
struct RealLoop : ::testing::Test {
    void TearDown() override {
        client.reset();
        mail->cancel();
        // The condition never holds, so this simply runs the loop for 0.2 s of real time. Other
        // tests here wait the same way.
        loop.runUntil([] { return false; }, 0.2);
    }
    // Replaces the client of an earlier call; the reference is good until the next call or
    // TearDown.
    Yendrick& make(std::string server, unsigned short port, std::string protocol, SystemType type) {
        client = std::make_unique<Yendrick>(loop, router, std::move(server), port,
                                            std::move(protocol), type);
        return *client;
    }
    framework::Loop loop;
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    std::unique_ptr<Yendrick> client;
};

// Serves one connection after another and adds the bytes of all of them to `received`. The
// parameters refer to locals of the test, which therefore cancels the task and waits for it before
// it returns.
asio::awaitable<void> acceptAndRead(asio::ip::tcp::acceptor& acceptor, std::string& received,
                                    int& accepted) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // as_tuple hands the error back as a value, so a failed accept ends the coroutine without
        // an exception.
        if (ec) co_return;
        ++accepted;
        char buf[4096];
        for (;;) {
            auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf),
                                                            asio::as_tuple(asio::use_awaitable));
            // The end of one connection is not the end of the server: it goes back to accepting,
            // and a reconnect would show in `accepted`.
            if (rec) break;
            received.append(buf, n);
        }
    }
}

asio::awaitable<void> receiveDatagrams(asio::ip::udp::socket& socket,
                                       std::vector<std::string>& out) {
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<char> buf(65536);
    for (;;) {
        auto [ec, n] =
            co_await socket.async_receive(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        out.emplace_back(buf.data(), n);
    }
}

}  // namespace

TEST_F(RealLoop, UdpListenerReceivesTheExactHeartbeatText) {
    asio::ip::udp::socket listener(loop.executor(),
                                   asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Binding to port 0 lets the system pick a free port; this asks which one it was.
    const auto port = listener.local_endpoint().port();
    make("127.0.0.1", port, "UDP", SystemType::METER_CONTROL);
    std::vector<std::string> datagrams;
    auto reader = framework::Task::create(loop, receiveDatagrams(listener, datagrams));
    router.send(heartbeat("Meter 1 ok"));
    router.send(heartbeat("Meter 2 ok", "S-9"));
    ASSERT_TRUE(loop.runUntil([&] { return datagrams.size() == 2; }, 5.0));
    EXPECT_EQ(datagrams[0], Yendrick::heartbeatText(heartbeat("Meter 1 ok")));
    // Written out in full, unlike the line above, so the format itself is checked too: 3.5 becomes
    // 3.50 and the session id adds a last line.
    EXPECT_EQ(datagrams[1],
              "POWER_CABINET ZV0007\nMeter 2 ok\nTime: 2026-12-18 09:00:00\n"
              "Running: 3.50\nVersion: 3.1.0\nDepot\nSID: S-9");
    reader->cancel();
    loop.runUntil([&] { return reader->done(); }, 1.0);
}

TEST_F(RealLoop, TcpListenerGetsGelfFramesIncludingThoseSentBeforeItListened) {
    // Nobody listens on this port until the acceptor below is opened, so the first attempt has to
    // fail.
    const auto port = freeTcpPort();
    Yendrick& client = make("127.0.0.1", port, "GELFTCP", SystemType::POWER_SINK_CONTROL);
    // Without jitter the retry is due 0.2 s after the failure, later than the 0.1 s wait below, so
    // the acceptor is open in time for it.
    client.factory()->delay().initialDelay = 0.2;
    client.factory()->delay().jitter = 0;
    client.sendMsg(heartbeat("before 1"));
    client.sendMsg(heartbeat("before 2"));
    // Let the first attempt fail while nobody listens.
    loop.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(client.factory()->connectionsMade(), 0u);

    asio::ip::tcp::acceptor acceptor(
        loop.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string received;
    int accepted = 0;
    auto server = framework::Task::create(loop, acceptAndRead(acceptor, received, accepted));
    ASSERT_TRUE(loop.runUntil([&] { return gelfMessages(received).size() == 2; }, 5.0));
    client.sendMsg(heartbeat("after"));
    ASSERT_TRUE(loop.runUntil([&] { return gelfMessages(received).size() == 3; }, 5.0));
    // Frames queued before the connection come first and in order, with none lost or sent twice.
    EXPECT_EQ(gelfMessages(received),
              (std::vector<std::string>{Yendrick::heartbeatText(heartbeat("before 1")),
                                        Yendrick::heartbeatText(heartbeat("before 2")),
                                        Yendrick::heartbeatText(heartbeat("after"))}));
    EXPECT_EQ(accepted, 1);
    server->cancel();
    loop.runUntil([&] { return server->done(); }, 1.0);
}

// A server that accepts and never reads: once the socket's buffers are full a frame is not taken
// within the write time-out, the link drops and the factory connects again; the frame that was
// not written goes out first on the next connection.
TEST_F(RealLoop, AServerThatNeverReadsIsDroppedAfterTheWriteTimeOut) {
    asio::ip::tcp::acceptor acceptor(loop.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();
    std::vector<asio::ip::tcp::socket> held;  // accepted, never read
    // The lambda captures nothing and takes its references as parameters. The closure is a
    // temporary that is gone after this statement, while parameters live in the coroutine's frame;
    // captures would dangle at the first resume.
    auto server = framework::Task::create(loop, [](asio::ip::tcp::acceptor& a, std::vector<asio::ip::tcp::socket>& out)
                                                    -> asio::awaitable<void> {
        for (;;) {
            auto [ec, socket] = co_await a.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Keeping the socket keeps the connection open. Were it destroyed here, the link would
            // drop because the peer closed and not because of the write time-out.
            out.push_back(std::move(socket));
        }
    }(acceptor, held));
    std::shared_ptr<utils::TCPGelfProtocol> protocol;
    utils::TCPGraylogFactory factory(loop, {.callback = [&](std::shared_ptr<utils::TCPGelfProtocol> p) {
                                                // Each connection brings a new protocol object, so
                                                // the frames still waiting move over from the old
                                                // one before it is let go.
                                                if (protocol) p->buffer = std::move(protocol->buffer);
                                                protocol = std::move(p);
                                                // The moved frames did not pass through the new
                                                // object's log_message, so the notice that something
                                                // is queued is given by hand.
                                                if (protocol->onQueued) protocol->onQueued();
                                            },
                                            .writeTimeout = 0.3});
    factory.delay().initialDelay = 0.05;
    factory.delay().jitter = 0;
    factory.connectTCP("127.0.0.1", port);
    ASSERT_TRUE(loop.runUntil([&] { return protocol && factory.isConnected(); }, 5.0));
    // 200 frames of 60000 bytes are about 12 MB, meant to be more than the socket buffers of both
    // ends take.
    const std::string big(60000, 'x');
    const auto fill = [&] {
        while (protocol && protocol->buffer.frames.size() < 200) protocol->log_message(big, "ZV0007", "AUXILIARY");
    };
    // The queue is topped up at each check, so a write is always pending. The server never closes
    // a connection itself, so a second one shows that the client gave up the first.
    ASSERT_TRUE(loop.runUntil([&] {
        fill();
        return factory.connectionsMade() >= 2;
    }, 20.0)) << "connections: " << factory.connectionsMade();
    server->cancel();
    loop.runUntil([&] { return server->done(); }, 1.0);
}

class GelfTls : public RealLoop {
  protected:
    void SetUp() override {
        pki = std::make_unique<TestPki>(tmp.path());
        ca = pki->makeCa({.commonName = "Log Root"});
        // OpenSSL takes its default trusted certificates from these two variables, so they must be
        // set before a client loads them. Pointing the folder at the test's own directory leaves
        // the test root as the one trusted certificate.
        setenv("SSL_CERT_FILE", ca.certFile.c_str(), 1);
        setenv("SSL_CERT_DIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        // The client and its tasks go first, while the variables and certificate files still
        // exist; then the variables are cleared so that later tests do not inherit them.
        RealLoop::TearDown();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    // Declared before `pki`, so the folder is removed after the object that works in it.
    TempDir tmp;
    std::unique_ptr<TestPki> pki;
    IssuedCertificate ca;
};

TEST_F(GelfTls, TlsListenerReceivesTheExactHeartbeatText) {
    auto cert = pki->makeLeaf({.commonName = "localhost", .dnsNames = {"localhost"}}, ca);
    OpensslServer server(cert.certFile.string(), cert.keyFile.string());
    Yendrick& client =
        make("localhost", server.port(), "GELFTCP with TLS", SystemType::CHARGEBOX_CONTROL);
    router.send(heartbeat("TLS heartbeat", 42));
    ASSERT_TRUE(loop.runUntil([&] { return client.factory()->connectionsMade() == 1; }, 5.0));
    std::string data;
    // The client writes on this loop, so it has to run between looks at the server's output. The
    // wait ends with the first whole frame, or after 50 rounds.
    for (int i = 0; i < 50 && gelfMessages(data).empty(); ++i) {
        loop.runUntil([] { return false; }, 0.1);
        data = server.process().drainOutput(0.05);
    }
    EXPECT_EQ(gelfMessages(data),
              std::vector<std::string>{Yendrick::heartbeatText(heartbeat("TLS heartbeat", 42))});
}

TEST_F(GelfTls, CertificateForAnotherHostIsRefused) {
    // Signed by the root the client trusts, so the host name is the one thing wrong with it.
    auto cert = pki->makeLeaf({.commonName = "other.example", .dnsNames = {"other.example"}}, ca);
    OpensslServer server(cert.certFile.string(), cert.keyFile.string());
    Yendrick& client =
        make("localhost", server.port(), "GELFTCP with TLS", SystemType::CHARGEBOX_CONTROL);
    client.sendMsg(heartbeat("must not arrive"));
    loop.runUntil([] { return false; }, 1.0);
    EXPECT_EQ(client.factory()->connectionsMade(), 0u);
    EXPECT_EQ(server.process().drainOutput(0.1).find("must not arrive"), std::string::npos);
    // The refused connection did not use up the message: it still waits in the buffer for a later
    // one.
    EXPECT_EQ(client.gelfProtocol()->buffer.frames.size(), 1u);
}
