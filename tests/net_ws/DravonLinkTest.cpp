// The hub WebSocket server and client against each other over loopback, on a virtual loop
// whose real I/O is pumped.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "net/DravonSendError.hpp"
#include "net/DravonWebsocketClient.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/DravonWireFormat.hpp"

#include "net_ws/PeerProcess.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

namespace asio = boost::asio;
using net::DravonMessage;
using net::DravonWebsocketClient;
using net::DravonWebsocketClientOptions;
using net::DravonWebsocketServer;
using net::DravonWebsocketServerOptions;
using net::test::pumpUntil;
using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// One message as an end of the link saw it. Client callbacks fill it through record(), and the hub
// handler fills it for serverReceived, where isResponse is set to false for every entry.
struct Received {
    std::string type;
    Json payload;
    bool isResponse;
};

// GoogleTest builds a fresh fixture for each TEST_F, so a test starts with a running hub, empty
// event lists and its own loop. Tests that need other limits, reserved ids or a secret call
// startServer() again, which replaces the hub.
class NetDravonLink : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, which the helpers then read back through
    // server->port().
    NetDravonLink() { startServer(0); }

    // Replaces the current hub. Clients made earlier keep the port they were given, so make them
    // after this call. To reuse a fixed port, reset `server` first, as the retry tests do, so that
    // the old hub is gone before the new one is built.
    void startServer(std::uint16_t port, std::size_t maxConnections = 48,
                     std::vector<std::string> reserved = {},
                     std::string secret = std::string(net::DravonWebsocketData::DEFAULT_SECRET),
                     std::string host = "127.0.0.1") {
        // The new server object is constructed before the assignment destroys the old one; start()
        // runs after both. The callbacks are registered before start().
        server = std::make_unique<DravonWebsocketServer>(
            loop, DravonWebsocketServerOptions{.host = std::move(host),
                                               .port = port,
                                               .loggerName = "TestHubServer",
                                               .keepAliveInterval = 10.0,
                                               .idleTimeout = 30.0,
                                               .handshakeTimeout = 10.0,
                                               .maxMessageSize = 64 * 1024,
                                               .secret = std::move(secret),
                                               .maxConnections = maxConnections,
                                               .reservedClients = std::move(reserved)});
        server->addProtocolCallback(
            [this](Json msg, std::string type, std::string clientId) {
                // The lambda is a plain function that hands its arguments to a static coroutine.
                // If the lambda were itself a coroutine, its captures would live in the closure
                // and not in the coroutine frame. The static function takes everything by value,
                // so the frame owns it.
                return onServerMessage(this, std::move(msg), std::move(type), std::move(clientId));
            },
            {"BootNotification", "Ping", "Fail"});
        server->addClientConnectedCallback(
            [this](std::string id) { return note(this, "connected:" + id); });
        server->addConnectionLostCallback(
            [this](std::string id) { return note(this, "lost:" + id); });
        server->start();
    }

    // The hub's handler for the three registered types. "Fail" throws, "Ping" returns a "Pong"
    // with the same n, and the rest return nullopt, meaning no reply. A Ping with n = 7 therefore
    // comes back as a Pong with n = 7.
    static asio::awaitable<std::optional<DravonMessage>> onServerMessage(NetDravonLink* self,
                                                                         Json msg, std::string type,
                                                                         std::string clientId) {
        // Recorded before the throw and before any reply, with no suspension between the two
        // lists, so a test that sees the event can read the matching serverReceived entry at once.
        self->events.push_back(type + ":" + clientId);
        self->serverReceived.push_back({type, msg, false});
        if (type == "Fail") throw std::runtime_error("handler failed");
        if (type == "Ping") co_return DravonMessage{"Pong", Json{{"n", msg.at("n")}}, false};
        co_return std::nullopt;
    }
    // Also used for connect and loss notices, so `events` holds notices and messages in one list
    // and tests can check their order relative to each other.
    static asio::awaitable<void> note(NetDravonLink* self, std::string event) {
        self->events.push_back(std::move(event));
        co_return;
    }

    // `received` and `losses` are captured by reference, so they must outlive the client; tests
    // declare them before it. The port is read from the hub when this is called. The reconnect
    // interval of 5 s is what tests pass to loop.advance() to trigger a retry.
    std::unique_ptr<DravonWebsocketClient> makeClient(const std::string& id,
                                                      std::vector<Received>& received, int& losses,
                                                      double keepAlive = 10.0) {
        return std::make_unique<DravonWebsocketClient>(
            loop, id,
            DravonWebsocketClientOptions{
                .serverIp = "127.0.0.1",
                .serverPort = server->port(),
                .connectionLossHandler = [&losses] { ++losses; },
                .onMessageCallback =
                    [&received](std::string type, Json payload, bool isResponse) {
                        return record(received, std::move(type), std::move(payload), isResponse);
                    },
                .loggerName = "TestHubClient",
                .reconnectInterval = 5.0,
                .keepAliveInterval = keepAlive,
                .idleTimeout = 30.0,
                .maxMessageSize = 64 * 1024});
    }
    static asio::awaitable<void> record(std::vector<Received>& into, std::string type, Json payload,
                                        bool isResponse) {
        into.push_back({std::move(type), std::move(payload), isResponse});
        co_return;
    }

    // Runs `body` to its end with real I/O.
    void run(asio::awaitable<void> body) {
        auto task = framework::Task::create(loop, std::move(body), "test");
        // ASSERT_TRUE returns from run() alone, not from the calling test. After a timeout a
        // caller carries on, and connect() then reports false because its result was not set.
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return task->done(); }, 10.0));
        // Passes a failure of the coroutine on to the test, which is what lets EXPECT_THROW wrap a
        // call to run().
        if (task->exception()) std::rethrow_exception(task->exception());
    }
    // Waits until the whole connection attempt ends, retries included. Since run() gives up after
    // 10 s, an attempt that is expected to be refused has to be started as a Task instead, and the
    // clock advanced by the test.
    bool connect(DravonWebsocketClient& client, const std::string& id) {
        bool result = false;
        run(connectTo(client, id, result));
        return result;
    }
    // The client and `result` are references, so both must outlive the task that runs this
    // coroutine. `result` is written when startConnection() finishes, and keeps its initial value
    // if the task is cancelled or throws first.
    static asio::awaitable<void> connectTo(DravonWebsocketClient& client, std::string id,
                                           bool& result) {
        // The temporary message is destroyed at the end of this statement, before `op` is awaited,
        // so `op` can rely only on what startConnection() took over from it.
        auto op = client.startConnection(
            DravonMessage{"BootNotification", Json{{"clientId", id}}, false});
        result = co_await std::move(op);
    }
    // Completes when the send does, not when an answer arrives. Tests that expect a Pong must pump
    // for it separately.
    static asio::awaitable<void> clientSend(DravonWebsocketClient& client, std::string type,
                                            Json payload) {
        auto op = client.sendMessage(std::move(type), std::move(payload));
        co_await std::move(op);
    }
    static asio::awaitable<void> serverSend(DravonWebsocketServer& server, std::string id,
                                            std::string type, Json payload) {
        auto op = server.sendMessage(std::move(id), std::move(type), std::move(payload));
        co_await std::move(op);
    }

    // The upgrade a client of `id` sends, read by a listener of the test's that then closes.
    std::string capturedUpgrade(const std::string& id) {
        // Listens on a free port of its own, so the hub does not see this upgrade and the
        // credential in it is still unused when the text is returned.
        asio::ip::tcp::acceptor capture(loop.io(), {asio::ip::make_address("127.0.0.1"), 0});
        auto client = std::make_unique<DravonWebsocketClient>(
            loop, id,
            DravonWebsocketClientOptions{.serverIp = "127.0.0.1",
                                         .serverPort = capture.local_endpoint().port()});
        bool connected = false;
        // The client waits for an upgrade answer that is not going to come, so the attempt runs as
        // a task that can be cancelled below.
        auto task = framework::Task::create(loop, connectTo(*client, id, connected), "captured");
        asio::ip::tcp::socket peer(loop.io());
        capture.async_accept(peer, [&](boost::system::error_code ec) {
            if (!ec) readUpTo(peer, "\r\n\r\n");
        });
        EXPECT_TRUE(pumpUntil(
            loop, [&] { return readDone; }, 5.0));
        // Closing the peer and cancelling the task come before runReady(), which lets the
        // cancelled attempt unwind while the client, the socket and `connected` still exist.
        peer.close();
        task->cancel();
        loop.runReady();
        // Takes the text and leaves readText empty, since readUpTo() appends and the next read
        // would otherwise find this text's end marker straight away.
        return std::exchange(readText, {});
    }
    // The hub's answer (its head) to `upgrade` sent on a connection of its own, which then closes.
    // `source`: the address it comes from (127.0.0.1 stands for this host, others for another).
    std::string answerTo(const std::string& upgrade, const std::string& source = "127.0.0.1") {
        asio::ip::tcp::socket socket(loop.io());
        socket.open(asio::ip::tcp::v4());
        socket.bind({asio::ip::make_address(source), 0});
        // The blocking connect and write succeed although the loop is not running: the kernel
        // completes the connection for a listening socket and buffers the bytes. The hub handles
        // them once pumpUntil() runs the loop.
        socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
        asio::write(socket, asio::buffer(upgrade));
        readUpTo(socket, "\r\n\r\n");
        EXPECT_TRUE(pumpUntil(
            loop, [&] { return readDone; }, 5.0));
        // For an admitted upgrade this close is what the hub later reports as a lost client, so
        // "connected" is followed by "lost" without any message between.
        socket.close();
        return std::exchange(readText, {});
    }
    // Reads until `end` has arrived or the connection fails, starting a new read from each
    // handler. `socket` is held by reference and must outlive the read, while `end` is copied into
    // each handler. All reads share chunk, readText and readDone, so only one may be running at a
    // time.
    void readUpTo(asio::ip::tcp::socket& socket, std::string end) {
        readDone = false;
        socket.async_read_some(asio::buffer(chunk),
                               [this, &socket, end](boost::system::error_code ec, std::size_t n) {
                                   // Appended before the error check, so text that came before a
                                   // close is kept. The search covers the whole text and not just
                                   // the new chunk, so a marker split over two reads is still
                                   // found.
                                   readText.append(chunk.data(), n);
                                   if (ec || readText.find(end) != std::string::npos)
                                       readDone = true;
                                   else
                                       readUpTo(socket, end);
                               });
    }
    std::array<char, 4096> chunk{};
    std::string readText;
    bool readDone = false;

    // Collects the text of each log record so tests can wait for, or check, the reason a hub gives
    // for a refusal. The lines add up over the whole test, even when the hub is replaced.
    struct LogLines : framework::LogHandler {
        void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
        bool contains(std::string_view part) const {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(part) != std::string::npos; });
        }
        std::vector<std::string> lines;
    };
    // Takes the handler off the logger named in startServer(), so lines of later tests do not go
    // to this fixture's list. The body runs before the members are destroyed, so `log` is still
    // valid here.
    ~NetDravonLink() override { framework::getLogger("TestHubServer")->removeHandler(log); }

    // Runs while members are initialised, before the constructor body starts the hub, so lines
    // from the first start are caught too.
    std::shared_ptr<LogLines> log = [] {
        auto lines = std::make_shared<LogLines>();
        framework::getLogger("TestHubServer")->addHandler(lines);
        return lines;
    }();
    // Timers follow a clock that moves when a test calls loop.advance(), while pumpUntil() serves
    // the sockets. It is declared before `server`, so the hub is destroyed before the loop it
    // refers to.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    std::unique_ptr<DravonWebsocketServer> server;
    std::vector<std::string> events;
    std::vector<Received> serverReceived;
};

TEST_F(NetDravonLink, BootRequestsResponsesAndMessagesFromTheHub) {
    std::vector<Received> received;
    int losses = 0;
    auto client = makeClient("0042-PS0", received, losses);
    EXPECT_FALSE(client->isConnected());
    ASSERT_TRUE(connect(*client, "0042-PS0"));
    EXPECT_TRUE(client->isConnected());
    // The client being connected does not mean the hub has run its handler yet, so the test pumps
    // until both events are there.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return events.size() >= 2; }, 5.0));
    EXPECT_THAT(events, ElementsAre("connected:0042-PS0", "BootNotification:0042-PS0"));
    EXPECT_EQ(serverReceived[0].payload, (Json{{"clientId", "0042-PS0"}}));
    EXPECT_EQ(server->getClientHost("0042-PS0"), "127.0.0.1");
    EXPECT_TRUE(server->isClientConnected("0042-PS0"));
    EXPECT_THAT(server->connectedClients(), ElementsAre("0042-PS0"));
    // An id that was not seen has no host and throws. This differs from a client that has gone,
    // whose host is still returned.
    EXPECT_THROW(server->getClientHost("nobody"), std::out_of_range);

    // A request answered by the callback comes back as a response.
    run(clientSend(*client, "Ping", {{"n", 7}}));
    // The BootNotification got no reply, so the first entry to appear here must be the answer to
    // the Ping.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return !received.empty(); }, 5.0));
    EXPECT_EQ(received[0].type, "Pong");
    EXPECT_EQ(received[0].payload, (Json{{"n", 7}}));
    EXPECT_TRUE(received[0].isResponse);

    run(serverSend(*server, "0042-PS0", "SetServiceState",
                   {{"serviceId", "0042-PS0-PowerUnit0"}, {"status", "READY"}}));
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return received.size() == 2; }, 5.0));
    EXPECT_EQ(received[1].type, "SetServiceState");
    EXPECT_FALSE(received[1].isResponse);
    // The hub raises an error when it sends to an id that is not connected; run() carries it out
    // of the coroutine. A client that is down behaves differently and drops the message.
    EXPECT_THROW(run(serverSend(*server, "nobody", "SetServiceState", Json::object())),
                 net::DravonSendError);

    // Connected already: no second connection.
    EXPECT_FALSE(connect(*client, "0042-PS0"));
    EXPECT_EQ(losses, 0);
}

TEST_F(NetDravonLink, FailingHandlerAndUnknownTypesKeepTheLink) {
    std::vector<Received> received;
    int losses = 0;
    auto client = makeClient("0042", received, losses);
    ASSERT_TRUE(connect(*client, "0042"));
    run(clientSend(*client, "Fail", Json::object()));
    run(clientSend(*client, "Unknown", Json::object()));
    run(clientSend(*client, "Ping", {{"n", 1}}));
    // The Ping goes last, so its Pong shows that the hub still serves the link after a handler
    // that threw and a type with no callback. Being the first entry, it also shows that neither of
    // those two produced a message to the client.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return !received.empty(); }, 5.0));
    EXPECT_EQ(received[0].type, "Pong");
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(losses, 0);
}

TEST_F(NetDravonLink, MessagesKeepTheirOrder) {
    std::vector<Received> received;
    int losses = 0;
    auto client = makeClient("0042", received, losses);
    ASSERT_TRUE(connect(*client, "0042"));
    std::vector<framework::TaskPtr> tasks;
    for (int n = 0; n < 30; ++n) {
        // The tasks are not awaited one by one, so up to 60 sends in both directions compete for
        // the link: 30 Pings, which give 30 Pongs, and 30 Notes.
        tasks.push_back(
            framework::Task::create(loop, clientSend(*client, "Ping", {{"n", n}}), "send"));
        tasks.push_back(
            framework::Task::create(loop, serverSend(*server, "0042", "Note", {{"n", n}}), "send"));
    }
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return received.size() == 60; }, 10.0));
    // Pongs and Notes may interleave in any way, so each kind has its own counter. A lost, doubled
    // or swapped message makes n differ from its counter at that point.
    int pong = 0;
    int note = 0;
    for (const auto& r : received) {
        if (r.type == "Pong")
            EXPECT_EQ(r.payload.at("n"), pong++);
        else
            EXPECT_EQ(r.payload.at("n"), note++);
    }
    EXPECT_EQ(pong, 30);
    EXPECT_EQ(note, 30);
}

TEST_F(NetDravonLink, LossIsReportedOnBothSidesAndTheClientReconnects) {
    std::vector<Received> received;
    int losses = 0;
    auto client = makeClient("0042-SC0", received, losses);
    ASSERT_TRUE(connect(*client, "0042-SC0"));
    client->closeConnection();
    // Closing from the client's own side also calls its loss handler, once, and the hub drops the
    // client from its connected ones.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return losses == 1 && !server->isClientConnected("0042-SC0"); }, 5.0));
    EXPECT_FALSE(client->isConnected());
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return events.back() == "lost:0042-SC0"; }, 5.0));
    // Down: messages are dropped, nothing is raised.
    run(clientSend(*client, "Ping", {{"n", 1}}));
    EXPECT_EQ(server->getClientHost("0042-SC0"), "127.0.0.1");  // remembered

    ASSERT_TRUE(connect(*client, "0042-SC0"));
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return events.back() == "BootNotification:0042-SC0"; }, 5.0));
    // There is no "Ping:0042-SC0" in this list, so the message sent while the link was down was
    // dropped and not kept for the new connection.
    EXPECT_THAT(events,
                ElementsAre("connected:0042-SC0", "BootNotification:0042-SC0", "lost:0042-SC0",
                            "connected:0042-SC0", "BootNotification:0042-SC0"));

    // The hub going away is a loss for the client too.
    server->stop();
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return losses == 2; }, 5.0));
    // Still the five events from above: stopping the hub adds no "lost" entry, although the client
    // does count a loss.
    EXPECT_EQ(events.size(), 5u);  // no callbacks after stop
}

TEST_F(NetDravonLink, ClientRetriesUntilTheHubIsThere) {
    // Remembered before the hub is destroyed, because the client is set to this port and the new
    // hub has to listen on the same one.
    const std::uint16_t port = server->port();
    server.reset();
    auto client = std::make_unique<DravonWebsocketClient>(
        loop, "0042", DravonWebsocketClientOptions{.serverIp = "127.0.0.1", .serverPort = port});
    bool result = false;
    auto task = framework::Task::create(loop, connectTo(*client, "0042", result), "connect");
    // The first attempt is refused; the next one waits for the clock.
    ASSERT_FALSE(pumpUntil(
        loop, [&] { return task->done(); }, 0.3));
    startServer(port);
    // The hub is back, yet nothing happens until the clock moves: the client is waiting for its
    // retry timer and does not notice the listener.
    ASSERT_FALSE(pumpUntil(
        loop, [&] { return task->done(); }, 0.2));
    // This client uses the default reconnect interval, so the test passes as long as that default
    // is at most 5 s.
    loop.advance(5.0);
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return task->done(); }, 5.0));
    EXPECT_TRUE(result);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(NetDravonLink, CancelledConnectionAttemptLeavesTheClientIdle) {
    const std::uint16_t port = server->port();
    server.reset();
    auto client = std::make_unique<DravonWebsocketClient>(
        loop, "0042", DravonWebsocketClientOptions{.serverIp = "127.0.0.1", .serverPort = port});
    bool result = false;
    auto task = framework::Task::create(loop, connectTo(*client, "0042", result), "connect");
    ASSERT_FALSE(pumpUntil(
        loop, [&] { return task->done(); }, 0.3));
    // The client is between two attempts here, waiting for the next one, so this checks that
    // cancelling ends the wait without the clock being moved.
    task->cancel();
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return task->done(); }, 2.0));
    startServer(port);
    // The same client object is used again. The clock is not advanced, so the first new attempt
    // has to succeed, with no leftover state from the cancelled one making startConnection()
    // return false.
    EXPECT_TRUE(connect(*client, "0042"));
}

TEST_F(NetDravonLink, ASecondConnectionOfAConnectedIdIsRefusedAndTheFirstStays) {
    std::vector<Received> firstReceived;
    std::vector<Received> secondReceived;
    int firstLosses = 0;
    int secondLosses = 0;
    auto first = makeClient("0042", firstReceived, firstLosses);
    auto second = makeClient("0042", secondReceived, secondLosses);
    ASSERT_TRUE(connect(*first, "0042"));
    bool secondConnected = false;
    // Started as a task because a refused client goes on retrying, so connect() would run into its
    // time limit.
    auto secondTask = framework::Task::create(loop, connectTo(*second, "0042", secondConnected), "second");
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return log->contains("Refused a connection from 127.0.0.1 as 0042: that client is connected already"); },
        5.0));
    // Shows that the id still leads to the first connection after the refusal.
    run(serverSend(*server, "0042", "Note", {{"n", 1}}));
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return firstReceived.size() == 1; }, 5.0));
    EXPECT_EQ(firstLosses, 0);
    EXPECT_THAT(events, ElementsAre("connected:0042", "BootNotification:0042"));

    // Once the first is gone, the second's next attempt is admitted.
    first->closeConnection();
    // The "lost" event has to come first. If the clock were advanced before the hub let go of the
    // id, the retry could be refused again and the next one would need another 5 s.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return events.size() == 3; }, 5.0));
    loop.advance(5.0);
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return secondTask->done(); }, 5.0));
    EXPECT_TRUE(secondConnected);
    EXPECT_THAT(events, ElementsAre("connected:0042", "BootNotification:0042", "lost:0042",
                                    "connected:0042", "BootNotification:0042"));
}

TEST_F(NetDravonLink, UnfinishedUpgradesGiveWayToNewConnectionsAndAdmittedClientsStay) {
    // A small limit makes the numbers easy to follow: one admitted client leaves three places for
    // connections that have not finished their upgrade.
    startServer(0, /*maxConnections=*/4);
    std::vector<Received> received;
    int losses = 0;
    auto matrix = makeClient("0042-SC0", received, losses);
    ASSERT_TRUE(connect(*matrix, "0042-SC0"));
    // Connections that never send their upgrade; each read ends when the server closes it.
    const asio::ip::tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), server->port());
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
    // The twelve reads share this buffer because their content is of no interest; what counts is
    // that a read ends when the hub closes its socket.
    std::array<char, 16> sink{};
    int closedByServer = 0;
    for (int i = 0; i < 12; ++i) {
        auto& socket = silent.emplace_back(std::make_unique<asio::ip::tcp::socket>(loop.io()));
        socket->connect(hub);
        // The clock is not advanced in this test, so the 10 s handshake timeout does not close
        // these sockets. They close because newer connections push them out: 12 opened, 3 places,
        // so 9 are closed.
        socket->async_read_some(asio::buffer(sink), [&](boost::system::error_code, std::size_t) { ++closedByServer; });
    }
    // Three places are left beside the admitted client.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return closedByServer == 9; }, 10.0));
    EXPECT_TRUE(log->contains("4 connections held, the oldest waiting one gives way to each new one"));

    std::vector<Received> stackReceived;
    int stackLosses = 0;
    auto stack = makeClient("0042-PS0", stackReceived, stackLosses);
    ASSERT_TRUE(connect(*stack, "0042-PS0"));
    // The new client took the place of one more silent connection, 9 + 1 = 10, while the admitted
    // client kept its place.
    EXPECT_EQ(closedByServer, 10);
    EXPECT_EQ(losses, 0);
    // ElementsAre checks the order too. The clients appear as they were admitted; sorted by id,
    // 0042-PS0 would come first.
    EXPECT_THAT(server->connectedClients(), ElementsAre("0042-SC0", "0042-PS0"));
}

TEST_F(NetDravonLink, ACapturedUpgradeIsAdmittedOnceAndItsReplayIsRefused) {
    const std::string upgrade = capturedUpgrade("0042-SC0");
    ASSERT_THAT(upgrade, ::testing::HasSubstr("Authorization: Bearer "));
    EXPECT_THAT(answerTo(upgrade), ::testing::StartsWith("HTTP/1.1 101"));
    // Waits until the hub has noticed the close. If the replay came while the id was still
    // connected, it could be refused for that reason and not for the used credential.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return events.size() == 2; }, 5.0));
    EXPECT_THAT(events, ElementsAre("connected:0042-SC0", "lost:0042-SC0"));
    // The same bytes again, once the first connection is gone.
    const std::string replayed = answerTo(upgrade);
    EXPECT_THAT(replayed, ::testing::StartsWith("HTTP/1.1 401"));
    EXPECT_TRUE(log->contains(
        "Refused a connection from 127.0.0.1 as 0042-SC0: its credential was used before"));
    // A refused upgrade leads to neither a "connected" nor a "lost" callback.
    EXPECT_EQ(events.size(), 2u);
}

// An upgrade of `id` with a credential under `secret` made now.
std::string upgradeOf(const std::string& id, const std::string& secret, double wallSeconds) {
    // The id appears twice, in the path and in the credential made for it. The time is passed in
    // whole milliseconds, rounded down, so 12.3456 s becomes 12345. The empty line at the end
    // closes the request head.
    return "GET /" + id +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nAuthorization: " +
           net::DravonWireFormat::authorizationOf(secret, id, static_cast<std::int64_t>(std::floor(wallSeconds * 1000))) +
           "\r\n\r\n";
}

// Everyone knows the built-in secret: a hub on it admits the clients of its own host only (the
// same-host layout keeps working). The device's own client ids come from its own host only,
// whatever the secret.
TEST_F(NetDravonLink, AHubAdmitsStrangersOnlyWithASecretOfItsOwnAndTheDevicesIdsOnlyFromItsHost) {
    const std::string builtIn(net::DravonWebsocketData::DEFAULT_SECRET);
    // `answer` is the start of the expected status line and `refusal` the reason expected in the
    // hub's log. An empty `refusal` marks a case that should be admitted.
    struct Case {
        const char* name;
        std::string secret;
        const char* id;
        const char* source;
        const char* answer;
        const char* refusal;
    } cases[] = {
        {"built-in secret, this host", builtIn, "7777-PS0", "127.0.0.1", "HTTP/1.1 101", ""},
        {"built-in secret, another host", builtIn, "7777-PS0", "127.0.0.9", "HTTP/1.1 403",
         "the hub runs on the built-in secret and admits clients of its own host only"},
        {"own secret, another host", "s3cret", "7777-PS0", "127.0.0.9", "HTTP/1.1 101", ""},
        {"own secret, the device's id from this host", "s3cret", "0042-PS0", "127.0.0.1", "HTTP/1.1 101", ""},
        {"own secret, the device's id from another host", "s3cret", "0042-PS0", "127.0.0.9", "HTTP/1.1 403",
         "that client id is one of the device's own, which connect from its own host only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new hub with its own secret. The id 7777-PS0 is not in the reserved
        // list and stands for a stranger, while 0042-PS0 is in it.
        startServer(0, 48, {"0042", "0042-PS0"}, c.secret, "0.0.0.0");
        events.clear();
        const std::string answer = answerTo(upgradeOf(c.id, c.secret, loop.wallSeconds()), c.source);
        EXPECT_THAT(answer, ::testing::StartsWith(c.answer));
        if (*c.refusal) {
            // The log is not cleared between cases. The two refused cases differ in id and reason,
            // so a line from one cannot satisfy the check of the other.
            EXPECT_TRUE(log->contains(std::string("Refused a connection from ") + c.source + " as " + c.id + ": " +
                                      c.refusal));
            // These refusals are about where the client comes from, not its credential, and the
            // answer does not give the hub's time. The 401 for a credential out of date does.
            EXPECT_THAT(answer, ::testing::Not(::testing::HasSubstr("Dravon-Time")));
            EXPECT_TRUE(events.empty());
        } else {
            // The 101 can reach the test before the connected callback has run, so the event is
            // pumped for. front() is checked because answerTo() has closed its socket and a "lost"
            // event may follow.
            ASSERT_TRUE(pumpUntil(loop, [&] { return !events.empty(); }, 5.0));
            EXPECT_EQ(events.front(), std::string("connected:") + c.id);
        }
        server->stop();
        loop.runReady();
    }
}

// A refusal that names a hub time far from the client's own clock proves nothing (a fake hub
// would collect credentials dated in the future to replay at the real one): the client's
// credentials stay dated by its own clock. A time within the bound is followed.
TEST_F(NetDravonLink, AClientFollowsAHubTimeOnlyWithinTheBoundOfItsOwnClock) {
    const double bound = net::DravonWebsocketData::MAX_HUB_CLOCK_OFFSET;
    // The last two values lie on either side of the bound, and the first two test a large error in
    // each direction: a year ahead and a day behind.
    for (const double skew : {86400.0 * 365, -86400.0, bound + 1, bound - 10}) {
        SCOPED_TRACE(skew);
        // A hub that refuses every credential with its time `skew` seconds from ours.
        asio::ip::tcp::acceptor fake(loop.io(), {asio::ip::make_address("127.0.0.1"), 0});
        std::vector<std::string> upgrades;
        struct Reading {
            asio::ip::tcp::socket peer;
            std::string text = {};
            std::array<char, 4096> buffer = {};
        };
        // A list because the pending accept and reads hold references to its elements, and adding
        // to a list does not move the others. A vector could reallocate and leave those references
        // dangling.
        std::list<Reading> peers;
        // A std::function so that the lambda can call itself by name. It captures itself and the
        // other locals by reference, so no handler may run after this turn of the loop ends; the
        // closing steps at the bottom see to that.
        std::function<void(Reading&)> readMore = [&](Reading& r) {
            r.peer.async_read_some(asio::buffer(r.buffer), [&](boost::system::error_code e, std::size_t n) {
                r.text.append(r.buffer.data(), n);
                if (e) return;
                if (r.text.find("\r\n\r\n") == std::string::npos) return readMore(r);
                upgrades.push_back(r.text);
                // The time told to the client is the loop's own plus `skew`, in milliseconds. A
                // skew of -86400 therefore claims a clock one day behind.
                const auto millis = static_cast<long long>((loop.wallSeconds() + skew) * 1000);
                const std::string answer = "HTTP/1.1 401 Unauthorized\r\nDravon-Time: " + std::to_string(millis) +
                                           "\r\nContent-Length: 0\r\n\r\n";
                asio::write(r.peer, asio::buffer(answer));
                // One connection per refusal, so each retry of the client shows up as a new accept
                // and one more entry in `upgrades`.
                r.peer.close();
            });
        };
        std::function<void()> acceptNext = [&] {
            // The element is added before a connection arrives, so the accept has a socket to
            // fill. The list thus ends with one entry that is still waiting.
            auto& r = peers.emplace_back(Reading{asio::ip::tcp::socket(loop.io())});
            fake.async_accept(r.peer, [&](boost::system::error_code ec) {
                // Closing the acceptor ends the chain here, since no new accept is started after
                // an error.
                if (ec) return;
                readMore(r);
                acceptNext();
            });
        };
        acceptNext();
        auto client = std::make_unique<DravonWebsocketClient>(
            loop, "0042-SC0",
            DravonWebsocketClientOptions{.serverIp = "127.0.0.1", .serverPort = fake.local_endpoint().port(),
                                         .reconnectInterval = 5.0});
        bool connected = false;
        auto task = framework::Task::create(loop, connectTo(*client, "0042-SC0", connected), "fooled");
        // Its retries come at once (a hub time followed) or after the reconnect interval.
        for (int turn = 0; turn < 40 && upgrades.size() < 3; ++turn) {
            // Each turn pumps briefly and then moves the clock by 1 s, so both kinds of retry are
            // served. At most 40 s pass, which leaves room for the two 5 s waits a client needs
            // for three upgrades when it does not follow the hub.
            const std::size_t seen = upgrades.size();
            pumpUntil(loop, [&] { return upgrades.size() > seen; }, 0.02);
            loop.advance(1.0);
        }
        ASSERT_GE(upgrades.size(), 3u);
        task->cancel();
        loop.runReady();
        const bool followed = std::abs(skew) <= bound;
        for (std::size_t i = 0; i < upgrades.size(); ++i) {
            SCOPED_TRACE(i);
            const auto at = upgrades[i].find("Authorization: ");
            ASSERT_NE(at, std::string::npos);
            const auto end = upgrades[i].find("\r\n", at);
            // "Authorization: " is 15 characters long, so the value starts at at + 15 and is end -
            // at - 15 long. The secret and id are those the client used; an empty result would
            // mean the credential could not be read with them.
            const auto made = net::DravonWireFormat::authorizationTime(
                upgrades[i].substr(at + 15, end - at - 15), net::DravonWebsocketData::DEFAULT_SECRET, "0042-SC0");
            ASSERT_TRUE(made);
            // How far the credential's date lies from the loop's clock, in seconds: about `skew`
            // if the client followed the hub, about 0 if it kept its own clock.
            const double offset = static_cast<double>(*made) / 1000.0 - loop.wallSeconds();
            // The first credential is made before any refusal; later ones follow the hub or not.
            const double expected = followed && i > 0 ? skew : 0.0;
            // The comparison is made after the last upgrade, not when each one was sent, so the
            // tolerance leaves room for the waits between attempts.
            EXPECT_NEAR(offset, expected, 15.0);
        }
        // Closing the acceptor and the peers makes the waiting operations end with an error, and
        // runReady() then runs their handlers while the locals they refer to still exist.
        fake.close();
        for (auto& r : peers) r.peer.close();
        loop.runReady();
    }
}

// A credential made outside the hub's time window is refused with the hub's time, which a client
// then follows.
TEST_F(NetDravonLink, ACredentialOutsideTheTimeWindowIsRefusedWithTheHubsTime) {
    const std::string id = "0042-PS0";
    const double window = net::DravonWebsocketData::CREDENTIAL_WINDOW;
    // One second past the window on each side: a credential that is too old and one dated too far
    // ahead.
    for (const double skew : {-window - 1, window + 1}) {
        SCOPED_TRACE(skew);
        const std::string upgrade =
            "GET /" + id +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\nAuthorization: " +
            net::DravonWireFormat::authorizationOf(
                std::string(net::DravonWebsocketData::DEFAULT_SECRET), id,
                static_cast<std::int64_t>(std::floor((loop.wallSeconds() + skew) * 1000))) +
            "\r\n\r\n";
        const std::string answer = answerTo(upgrade);
        EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 401"));
        // Compared to the exact millisecond, which works because the loop's clock does not move
        // with the real time spent pumping.
        const auto millis = static_cast<long long>(loop.wallSeconds() * 1000);
        EXPECT_THAT(answer, ::testing::HasSubstr("Dravon-Time: " + std::to_string(millis)));
    }
    EXPECT_TRUE(log->contains(
        "Refused a connection from 127.0.0.1 as 0042-PS0: its credential is out of date"));
}

// Clients that know the secret fill the hub; the places of the device's own clients stay free.
TEST_F(NetDravonLink, StrangersLeaveRoomForTheDevicesOwnClients) {
    // Four places with two reserved ids leave two for strangers while neither of the device's
    // clients is connected.
    startServer(0, /*maxConnections=*/4, {"0042", "0042-PS0"});
    std::vector<std::unique_ptr<DravonWebsocketClient>> strangers;
    std::vector<framework::TaskPtr> attempts;
    std::vector<Received> received;
    int losses = 0;
    bool connected[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::string id = "x" + std::to_string(i);
        strangers.push_back(makeClient(id, received, losses));
        attempts.push_back(
            framework::Task::create(loop, connectTo(*strangers.back(), id, connected[i]), id));
        // Each stranger is settled before the next one starts, so x0 and x1 are sure to be the two
        // admitted and x2 the one refused. The text "as x2:" occurs when a refusal of that id is
        // logged.
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return connected[i] || log->contains("as " + id + ":"); }, 5.0));
    }
    EXPECT_THAT(server->connectedClients(), ElementsAre("x0", "x1"));
    EXPECT_TRUE(
        log->contains("Refused a connection from 127.0.0.1 as x2: the places left are kept for the "
                      "device's own clients"));
    // The reserved ids take the third and fourth places, which brings the hub to its limit of 4.
    auto control = makeClient("0042", received, losses);
    ASSERT_TRUE(connect(*control, "0042"));
    auto stack = makeClient("0042-PS0", received, losses);
    ASSERT_TRUE(connect(*stack, "0042-PS0"));
    EXPECT_THAT(server->connectedClients(), ElementsAre("x0", "x1", "0042", "0042-PS0"));
    // The refused stranger is still retrying, so its attempt is ended and given a turn to unwind
    // while the clients and `connected` still exist.
    for (auto& attempt : attempts) attempt->cancel();
    loop.runReady();
}

TEST_F(NetDravonLink, AClientWithoutTheSecretIsRefused) {
    auto client = std::make_unique<DravonWebsocketClient>(
        loop, "0042-SC0",
        DravonWebsocketClientOptions{.serverIp = "127.0.0.1", .serverPort = server->port(), .secret = "guessed"});
    bool connected = false;
    auto task = framework::Task::create(loop, connectTo(*client, "0042-SC0", connected), "intruder");
    // The hub's log is what to wait for, because the client's own attempt does not end on a
    // refusal.
    ASSERT_TRUE(pumpUntil(
        loop, [&] { return log->contains("Refused a connection from 127.0.0.1 as 0042-SC0: its credential is missing or wrong"); },
        5.0));
    EXPECT_FALSE(connected);
    // The check comes before admission: the hub reports no connected client and the
    // BootNotification does not reach the handler.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(server->connectedClients().empty());
    task->cancel();
    loop.runReady();
}

// A refused client is told why by the hub, and a link that keeps failing logs its first failure,
// then a summary an hour, not a line per attempt.
TEST_F(NetDravonLink, ARefusedClientLogsTheHubsReasonOncePerOutageAndASummary) {
    auto clientLog = std::make_shared<LogLines>();
    framework::getLogger("RefusedHubClient")->addHandler(clientLog);
    // A scope guard: a shared_ptr calls its deleter even when it holds a null pointer, so the
    // handler is removed when the test ends, including when an ASSERT returns early.
    const std::shared_ptr<void> detach(nullptr, [&](void*) {
        framework::getLogger("RefusedHubClient")->removeHandler(clientLog);
    });
    auto client = std::make_unique<DravonWebsocketClient>(
        loop, "0042-SC0",
        DravonWebsocketClientOptions{.serverIp = "127.0.0.1", .serverPort = server->port(),
                                     .loggerName = "RefusedHubClient", .reconnectInterval = 900.0,
                                     .secret = "guessed"});
    bool connected = false;
    auto task = framework::Task::create(loop, connectTo(*client, "0042-SC0", connected), "refused");
    // Counts on the hub's side, since the client does not write a line for each attempt and its
    // own log cannot show how many were made.
    const auto refusals = [&] {
        return std::count_if(log->lines.begin(), log->lines.end(), [](const std::string& line) {
            return line.find("Refused a connection from 127.0.0.1 as 0042-SC0") != std::string::npos;
        });
    };
    ASSERT_TRUE(pumpUntil(loop, [&] { return clientLog->lines.size() == 1; }, 5.0));
    EXPECT_THAT(clientLog->lines[0],
                ::testing::HasSubstr("failed (refused by the hub, 401: its credential is missing or wrong)"));
    // Four more attempts, an hour of them (the hub writes five refusals of a peer a window).
    for (int n = 2; n <= 5; ++n) {
        loop.advance(900.0);
        // The refusal has to be seen before the clock moves again, so that each advance of 900 s
        // sets off one attempt. Together with the first one this makes five.
        ASSERT_TRUE(pumpUntil(loop, [&] { return refusals() == n; }, 5.0)) << n;
    }
    loop.runReady();
    // One line for the first failure and one for the summary, so the attempts between them wrote
    // nothing.
    ASSERT_EQ(clientLog->lines.size(), 2u) << ::testing::PrintToString(clientLog->lines);
    // The numbers follow from the loop above: 4 attempts at 900 s apart make 3600 s.
    EXPECT_THAT(clientLog->lines[1],
                ::testing::HasSubstr("still fails (refused by the hub, 401: its credential is missing or wrong): "
                                     "4 more attempts in the last 3600 s"));
    EXPECT_FALSE(connected);
    task->cancel();
    loop.runReady();
}

TEST_F(NetDravonLink, KeepAliveHoldsAnAnsweringLinkOpen) {
    std::vector<Received> received;
    int losses = 0;
    auto client = makeClient("0042", received, losses, /*keepAlive=*/0.0);  // only the hub pings
    ASSERT_TRUE(connect(*client, "0042"));
    // Twelve steps of 5 s make 60 s, twice the idle timeout of 30 s, so a link without traffic
    // would have been dropped. Each step is shorter than the hub's 10 s ping interval.
    for (int i = 0; i < 12; ++i) {
        loop.advance(5.0);
        // The condition is never true, so this serves the sockets for the full 0.1 s and its
        // result is ignored. It lets pings and their answers cross before the clock moves on;
        // without it the idle time would pass with no traffic.
        pumpUntil(
            loop, [] { return false; }, 0.1);
    }
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(server->isClientConnected("0042"));
    EXPECT_EQ(losses, 0);
}

}  // namespace
