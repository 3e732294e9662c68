/*
 * Keeps one WebSocket link to the control hub alive with coroutines on the loop: connect() repeats
 * attempt() until a link stands, then readLoop() hands received messages to the callback while
 * keepAlive() pings and watches for silence. The coroutines share one Impl by shared pointer, so
 * they can outlast the client object and check its destroyed flag after waiting. Closing a
 * Connection makes its pending read fail; readLoop() then reports the loss and sets the state to
 * Idle, without which startConnection() would refuse to run again. Once a link is up, send() and
 * keepAlive() take its writeMutex before they write.
 */
#include "net/DravonWebsocketClient.hpp"

#include "framework/logging/OutsideLog.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "net/DravonWireFormat.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Seconds one connection attempt (resolve, connect, upgrade, boot notification) may take.
constexpr double kAttemptTimeout = 10.0;

// One TCP link with its WebSocket state, used for a single attempt and not reopened after close().
// The coroutines hold it by shared pointer, so the stream outlives an operation still pending on
// it.
struct Connection {
    explicit Connection(framework::Loop& loop) : ws(loop.io()), writeMutex(loop) {}

    // Only the first call acts, so the attempt timer, the keep-alive, a failed write and the
    // destructor may each call it. The socket goes down without a WebSocket close frame, so a
    // pending read or write ends with an error and nothing waits for the hub. Socket errors are
    // dropped, because the socket may not be connected yet.
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close(ec);
        // Without this the keep-alive task would hold the connection until its current sleep ends.
        // The pointer is empty during an attempt and when pings are disabled.
        if (pinger) pinger->cancel();
    }

    websocket::stream<tcp::socket> ws;
    // Beast allows one pending async_write per stream, while several coroutines may be inside
    // send() at once: the lock makes them take turns.
    framework::AsyncMutex writeMutex;
    framework::TaskPtr pinger;
    // Monotonic loop time of the last message or control frame, which keepAlive() holds against
    // idleTimeout.
    double lastReceived = 0;
    bool closed = false;
    // False when the link is closed on purpose (destruction): no loss is reported then.
    bool reportLoss = true;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

// The loop is held by reference and must outlive the coroutines as well as the client object.
struct DravonWebsocketClient::Impl {
    // connect() moves Idle to Connecting, and to Connected once the boot notification is written;
    // reportLoss() moves it back to Idle. Closing the connection does not change the state by
    // itself, so for a moment the client is Connected with a closed link.
    enum class State { Idle, Connecting, Connected };

    // The logger is made from the stored options, so options must stay declared before logger.
    Impl(framework::Loop& l, std::string id, DravonWebsocketClientOptions o)
        : loop(l),
          clientId(std::move(id)),
          options(std::move(o)),
          logger(framework::getLogger(options.loggerName)) {}

    framework::Loop& loop;
    std::string clientId;
    DravonWebsocketClientOptions options;
    std::shared_ptr<framework::Logger> logger;
    State state = State::Idle;
    // Set while Connected. During an attempt it is null, and only connect() and attempt() know the
    // connection they work on.
    ConnectionPtr connection;
    bool droppedWarned = false;
    bool destroyed = false;
    // Seconds the hub's clock is ahead of ours, as its last refusal of a credential told.
    double hubClockOffset = 0;
    // A hub time too far from ours was reported (once until a nearer one comes).
    bool farClockWarned = false;
    // Time of the last credential made (Unix milliseconds): each names a later one, so that
    // the hub takes every one.
    std::int64_t lastCredentialMillis = 0;
    // The attempts of the present outage: its first failure is logged, then a summary every
    // OUTAGE_SUMMARY_INTERVAL and one when the link is up again.
    std::uint64_t failedAttempts = 0;
    double outageStart = 0;
    double lastSummary = 0;
    // Value of failedAttempts at the last log line, so that a summary counts only the attempts
    // since then.
    std::uint64_t summarized = 0;
    static constexpr double OUTAGE_SUMMARY_INTERVAL = 3600.0;

    // Wall seconds plus the hub's offset, in whole milliseconds: 100.25 s with an offset of 2 s
    // gives 102250. If the clock stands still or steps back, the last value plus one is used:
    // after 5000, a clock reading of 4990 gives 5001.
    std::string nextAuthorization() {
        const auto now =
            static_cast<std::int64_t>(std::floor((loop.wallSeconds() + hubClockOffset) * 1000.0));
        lastCredentialMillis = std::max(now, lastCredentialMillis + 1);
        return DravonWireFormat::authorizationOf(options.secret, clientId, lastCredentialMillis);
    }
};

namespace {

using Impl = DravonWebsocketClient::Impl;

// Called when readLoop() ends, whatever closed the link, so the loss handler has a single caller.
void reportLoss(const std::shared_ptr<Impl>& impl, const ConnectionPtr& connection,
                const std::string& reason) {
    const bool report = connection->reportLoss && !impl->destroyed;
    connection->close();
    // A connection that is not the current one must not reset the state of the one that followed
    // it.
    if (impl->connection != connection) return;
    // The state is Idle before the handler runs, so the handler may start a new connection;
    // connect() would return false in any other state.
    impl->connection.reset();
    impl->state = Impl::State::Idle;
    impl->droppedWarned = false;
    if (!report) return;
    impl->logger->warning("Connection to the control hub lost (%s)", reason);
    if (!impl->options.connectionLossHandler) return;
    // An exception of the handler would otherwise end the read task with an error; the link is
    // already cleaned up here.
    try {
        impl->options.connectionLossHandler();
    } catch (const std::exception& e) {
        impl->logger->error("Connection loss handler failed: %s", e.what());
    }
}

// The link's only reader. The callback is awaited before the next read, which keeps messages in
// order. Beast also processes pings and pongs only while a read is under way, so lastReceived
// stands still while a callback runs.
asio::awaitable<void> readLoop(std::shared_ptr<Impl> impl, ConnectionPtr connection) {
    boost::system::error_code ec;
    while (!connection->closed) {
        beast::flat_buffer frame;
        auto op = connection->ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(op);
        if (ec) break;
        connection->lastReceived = impl->loop.monotonic();
        if (!connection->ws.got_text()) {
            impl->logger->warning("Ignored a binary message from the control hub");
            continue;
        }
        DravonMessage message;
        try {
            message = DravonWireFormat::decode(beast::buffers_to_string(frame.data()));
        } catch (const std::exception& e) {
            impl->logger->warning("Ignored a malformed message from the control hub: %s", e.what());
            continue;
        }
        // Reading goes on without a callback too, since the read is what takes in pongs and
        // notices a closed link.
        if (!impl->options.onMessageCallback || impl->destroyed) continue;
        // The name is moved into the callback below, and the error line still needs it.
        const std::string type = message.messageType;
        try {
            // The copy lives until the callback's coroutine is done: a coroutine lambda reads its
            // captures from the function object it was called on.
            auto callback = impl->options.onMessageCallback;
            auto callbackOp = callback(std::move(message.messageType), std::move(message.payload),
                                       message.isResponse);
            co_await std::move(callbackOp);
        } catch (const std::exception& e) {
            impl->logger->error("Handling %s from the control hub failed: %s", type, e.what());
        }
    }
    // Without an error the loop ended because the link was found closed after a message was
    // handled.
    reportLoss(impl, connection, ec ? ec.message() : std::string("closed"));
}

// The hub's pongs refresh lastReceived even when no message flows. Silence is noticed at the first
// check after idleTimeout has passed: with an interval of 10 and a timeout of 25, a link silent
// from second 0 passes the checks at 10 and 20 and is closed at about 30.
asio::awaitable<void> keepAlive(std::shared_ptr<Impl> impl, ConnectionPtr connection) {
    while (!connection->closed) {
        co_await impl->loop.sleep(impl->options.keepAliveInterval);
        if (connection->closed) break;
        if (impl->loop.monotonic() - connection->lastReceived > impl->options.idleTimeout) {
            impl->logger->warning(
                "Nothing received from the control hub for %s s: closing the link",
                impl->options.idleTimeout);
            // Closing is enough: the pending read fails and readLoop() reports the loss.
            connection->close();
            break;
        }
        auto lockOp = connection->writeMutex.lock();
        auto guard = co_await std::move(lockOp);
        // The link may have closed while this waited for a long write to release the lock.
        if (connection->closed) break;
        boost::system::error_code ec;
        auto pingOp = connection->ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(pingOp);
        if (ec) connection->close();
    }
}

struct Attempt {
    // The failure's text, empty on success.
    std::string failure;
    // The hub refused the credential for its time, which differs from ours: try again at once.
    bool followHubClock = false;
};

// Takes the hub's time from a refusal of the credential; true when it moves our idea of the
// hub's clock by more than a second. The refusal proves nothing of the hub: a time further than
// MAX_HUB_CLOCK_OFFSET from our clock is not followed.
bool followHubClock(Impl& impl, const websocket::response_type& response) {
    // Other refusals, such as a conflict over the client id, say nothing about the clocks.
    if (response.result() != http::status::unauthorized) return false;
    const auto field = response["Dravon-Time"];
    std::int64_t millis = 0;
    // The whole field must be a number: "5000" is taken, "5000ms" stops early and is refused, and
    // a missing header gives an empty field, refused too.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), millis);
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) return false;
    // Positive when the hub is ahead: a field of 1000000 against our 990 s gives 10 s.
    const double offset = static_cast<double>(millis) / 1000.0 - impl.loop.wallSeconds();
    if (std::fabs(offset) > DravonWebsocketData::MAX_HUB_CLOCK_OFFSET) {
        if (!impl.farClockWarned)
            impl.logger->warning("The control hub names a time %s s from ours, more than %s s: "
                                 "the credential keeps our clock",
                                 offset, DravonWebsocketData::MAX_HUB_CLOCK_OFFSET);
        impl.farClockWarned = true;
        return false;
    }
    impl.farClockWarned = false;
    // A refusal with the offset already in use had another cause, such as a wrong secret, and must
    // go through the normal wait. With 10 s in use, 10.4 returns false, while 12 is adopted and
    // returns true.
    if (std::fabs(offset - impl.hubClockOffset) <= 1.0) return false;
    impl.hubClockOffset = offset;
    impl.logger->info(
        "The control hub's clock differs from ours by %s s: the credential follows it", offset);
    return true;
}

// One attempt.
asio::awaitable<Attempt> attempt(std::shared_ptr<Impl> impl, ConnectionPtr connection,
                                 std::string bootText) {
    // The steps share ec and each runs only while it is clear, so the first failure falls through
    // to the common ending. An empty failure text is what connect() takes for success.
    Attempt result;
    std::weak_ptr<Connection> weak = connection;
    // One timer spans all steps. It holds the connection weakly, so it does not keep the socket of
    // a finished attempt alive.
    auto limit = impl->loop.callLater(kAttemptTimeout, [weak] {
        if (auto c = weak.lock()) c->close();
    });
    boost::system::error_code ec;
    tcp::resolver resolver(impl->loop.io());
    auto resolveOp =
        resolver.async_resolve(impl->options.serverIp, std::to_string(impl->options.serverPort),
                               asio::redirect_error(asio::use_awaitable, ec));
    auto endpoints = co_await std::move(resolveOp);
    if (!ec) {
        auto connectOp = asio::async_connect(connection->ws.next_layer(), endpoints,
                                             asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(connectOp);
    }
    if (!ec) {
        // A larger message makes the read fail, which ends the link.
        connection->ws.read_message_max(impl->options.maxMessageSize);
        const std::string host =
            impl->options.serverIp + ":" + std::to_string(impl->options.serverPort);
        // The credential is made once the TCP connection stands, so the time spent on resolving
        // and connecting does not age it.
        connection->ws.set_option(websocket::stream_base::decorator(
            [authorization = impl->nextAuthorization()](websocket::request_type& request) {
                request.set(http::field::authorization, authorization);
            }));
        websocket::response_type response;
        auto handshakeOp = connection->ws.async_handshake(
            response, host, DravonWireFormat::targetOf(impl->clientId),
            asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(handshakeOp);
        // Beast reports this when the hub answers the upgrade with something other than a switch
        // of protocols; the response then holds the status, headers and body of that answer.
        if (ec == websocket::error::upgrade_declined) {
            result.followHubClock = followHubClock(*impl, response);
            // The hub says why in its answer's body.
            std::string reason = response.body();
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
            result.failure = "refused by the hub, " + std::to_string(response.result_int()) +
                             (reason.empty() ? std::string() : ": " + framework::OutsideLog::peerText(reason, 200));
        }
    }
    if (!ec) {
        // The text mode stays set on the stream, so send() need not set it. No lock is taken,
        // since connect() has not yet published the connection and nothing else writes to it.
        connection->ws.text(true);
        auto writeOp = connection->ws.async_write(asio::buffer(bootText),
                                                  asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(writeOp);
    }
    limit.cancel();
    // Catches a timer that fired while no socket operation was there to fail, for example during
    // name resolution. The later steps may then have passed on a connection already marked closed.
    if (!ec && connection->closed) ec = asio::error::timed_out;
    if (ec) connection->close();
    // A reason given by the hub is kept in preference to the general error text.
    if (ec && result.failure.empty()) result.failure = ec.message();
    co_return result;
}

// Returns false at once unless the state is Idle, and false after an attempt that ended with the
// client destroyed. The number of attempts has no limit; the boot notification is encoded once and
// the same text serves them all.
asio::awaitable<bool> connect(std::shared_ptr<Impl> impl, DravonMessage bootNotification) {
    if (impl->state != Impl::State::Idle) co_return false;
    impl->state = Impl::State::Connecting;
    // A cancelled attempt leaves the client idle again.
    struct ResetOnExit {
        Impl* impl;
        ~ResetOnExit() {
            if (impl->state == Impl::State::Connecting) impl->state = Impl::State::Idle;
        }
    } reset{impl.get()};
    const std::string bootText = DravonWireFormat::encode(bootNotification);
    for (;;) {
        auto connection = std::make_shared<Connection>(impl->loop);
        auto attemptOp = attempt(impl, connection, bootText);
        const Attempt tried = co_await std::move(attemptOp);
        const std::string& failure = tried.failure;
        // The destructor cannot reach a connection still being attempted, so it is closed here.
        if (impl->destroyed) {
            connection->close();
            co_return false;
        }
        if (failure.empty()) {
            // Set before keepAlive() starts: measured from the initial 0, a new link could count
            // as long silent.
            connection->lastReceived = impl->loop.monotonic();
            impl->connection = connection;
            impl->state = Impl::State::Connected;
            impl->droppedWarned = false;
            framework::Loop* loop = &impl->loop;
            Connection* raw = connection.get();
            // The callback is stored in the stream, inside the connection. A shared pointer
            // captured here would make the connection own itself and never be freed, hence the raw
            // one.
            connection->ws.control_callback([loop, raw](websocket::frame_type, beast::string_view) {
                raw->lastReceived = loop->monotonic();
            });
            if (impl->failedAttempts > 0)
                impl->logger->info("Connected to the control hub at %s:%i as %s after %s failed attempts in %s s",
                                   impl->options.serverIp, impl->options.serverPort, impl->clientId,
                                   impl->failedAttempts, std::lround(impl->loop.monotonic() - impl->outageStart));
            else
                impl->logger->info("Connected to the control hub at %s:%i as %s",
                                   impl->options.serverIp, impl->options.serverPort, impl->clientId);
            impl->failedAttempts = 0;
            framework::Task::create(impl->loop, readLoop(impl, connection),
                                    "DravonWebsocketClient-Read");
            if (impl->options.keepAliveInterval > 0)
                connection->pinger = framework::Task::create(
                    impl->loop, keepAlive(impl, connection), "DravonWebsocketClient-KeepAlive");
            co_return true;
        }
        // Retried without a wait and without counting a failure. A steady hub clock cannot keep
        // this going, since the next refusal moves the offset by less than a second.
        if (tried.followHubClock) continue;
        // A link that keeps failing: its first failure, then a summary now and then.
        const double now = impl->loop.monotonic();
        // The count is raised before the summary branch reads it: a summary at failure 700 reports
        // 699 more attempts, and the next one at failure 1400 reports 700.
        if (impl->failedAttempts++ == 0) {
            impl->outageStart = impl->lastSummary = now;
            impl->summarized = 1;
            impl->logger->warning(
                "Connecting to the control hub at %s:%i failed (%s); trying again every %s s",
                impl->options.serverIp, impl->options.serverPort, failure,
                impl->options.reconnectInterval);
        } else if (now - impl->lastSummary >= Impl::OUTAGE_SUMMARY_INTERVAL) {
            impl->logger->warning(
                "Connecting to the control hub at %s:%i still fails (%s): %s more attempts in the "
                "last %s s",
                impl->options.serverIp, impl->options.serverPort, failure,
                impl->failedAttempts - impl->summarized, std::lround(now - impl->lastSummary));
            impl->lastSummary = now;
            impl->summarized = impl->failedAttempts;
        }
        co_await impl->loop.sleep(impl->options.reconnectInterval);
    }
}

// True says that the message was written to the socket, not that the hub has handled it.
asio::awaitable<bool> send(std::shared_ptr<Impl> impl, std::string messageType, Json payload) {
    ConnectionPtr connection = impl->connection;
    // Between close() and reportLoss() the state still says Connected, so the closed flag is
    // checked as well.
    if (impl->state != Impl::State::Connected || !connection || connection->closed) {
        if (!impl->droppedWarned) {
            impl->logger->warning(
                "Not connected to the control hub: %s and further messages are dropped "
                "until the link is up",
                messageType);
            impl->droppedWarned = true;
        } else {
            impl->logger->debug("Not connected to the control hub: %s dropped", messageType);
        }
        co_return false;
    }
    // Kept in the coroutine's frame until the write is done, because asio::buffer only refers to
    // it.
    const std::string text =
        DravonWireFormat::encode(DravonMessage{std::move(messageType), std::move(payload), false});
    auto lockOp = connection->writeMutex.lock();
    auto guard = co_await std::move(lockOp);
    // The link may have closed during the wait for the lock. The message is not carried over to a
    // newer link.
    if (connection->closed) {
        impl->logger->warning("Link to the control hub closed: message dropped");
        co_return false;
    }
    boost::system::error_code ec;
    auto writeOp = connection->ws.async_write(asio::buffer(text),
                                              asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writeOp);
    if (ec) {
        impl->logger->warning("Sending to the control hub failed (%s): closing the link",
                              ec.message());
        // Makes the pending read fail, so that readLoop() reports the loss.
        connection->close();
        co_return false;
    }
    co_return true;
}

}  // namespace

DravonWebsocketClient::DravonWebsocketClient(framework::Loop& loop, std::string clientId,
                                             DravonWebsocketClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(clientId), std::move(options))) {}

// The flag is set first: coroutines that still run afterwards see it and start neither the message
// callback nor the loss handler.
DravonWebsocketClient::~DravonWebsocketClient() {
    impl_->destroyed = true;
    if (impl_->connection) {
        impl_->connection->reportLoss = false;
        impl_->connection->close();
    }
}

// Follows the state, which turns Idle when readLoop() has noticed the end of the link, not at the
// moment of close().
bool DravonWebsocketClient::isConnected() const {
    return impl_->state == Impl::State::Connected;
}

asio::awaitable<bool> DravonWebsocketClient::startConnection(DravonMessage bootNotification) {
    auto op = connect(impl_, std::move(bootNotification));
    co_return co_await std::move(op);
}

asio::awaitable<bool> DravonWebsocketClient::sendMessage(std::string messageType, Json payload) {
    auto op = send(impl_, std::move(messageType), std::move(payload));
    co_return co_await std::move(op);
}

// Does nothing while no link is established; an attempt under way goes on. The loss handler is
// called later, from readLoop().
void DravonWebsocketClient::closeConnection() {
    if (impl_->connection) impl_->connection->close();
}

const std::string& DravonWebsocketClient::clientId() const {
    return impl_->clientId;
}

}  // namespace net
