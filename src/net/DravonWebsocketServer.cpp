/*
 * Accepts the control hub's WebSocket clients, checks the credential of their upgrade request and
 * hands their messages to the callback registered for the type. acceptLoop() starts a runSession()
 * task per connection, which goes through the upgrade, the connection callbacks, the read loop
 * with dispatch() and the loss callbacks, in that order. The tasks share one Impl by shared
 * pointer: `all` holds sessions from their acceptance on, `sessions` only admitted ones by client
 * id. Nothing interrupts a running callback on stop() or close(); the coroutines check the stopped
 * and closed flags after their waits. Messages, replies and pings take the session's writeMutex.
 */
#include "net/DravonWebsocketServer.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "framework/io/GivingWay.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonSendError.hpp"
#include "net/DravonWireFormat.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Bytes of an upgrade request: its line and headers (it has no body).
constexpr std::uint32_t kMaxUpgradeBytes = 8 * 1024;
// Credentials taken within the time window, remembered so that none is taken twice. Each needs
// the secret; the bound keeps a flood of fresh ones from growing the table without end.
constexpr std::size_t kMaxTakenCredentials = 4096;

// One accepted socket, from the accept to the end of its runSession() task. It is not reused: a
// client that comes back gets a new Session, so closed is never reset.
struct Session {
    Session(framework::Loop& loop, tcp::socket socket, std::uint64_t n)
        : ws(std::move(socket)), writeMutex(loop), finished(loop), serial(n) {}

    // Only the first call acts; the handshake timer, stop(), the keep-alive, a failed write and
    // the session's own task may each call it. The open flag falls together with the socket, so
    // the client id is free for a new upgrade even before the old task has removed its entry. No
    // WebSocket close frame is sent, and a pending read or write ends with an error.
    void close() {
        if (closed) return;
        closed = true;
        open = false;
        boost::system::error_code ec;
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close(ec);
        // Lets the keep-alive task go without waiting out its sleep. The pointer is empty until
        // the connection callbacks have run.
        if (pinger) pinger->cancel();
    }

    websocket::stream<tcp::socket> ws;
    // Empty until the upgrade is admitted.
    std::string clientId;
    std::string host;
    // It connected from this host: both ends of the connection have one address (the device's
    // own clients reach the hub at 127.0.0.1 or at the device's own address).
    bool sameHost = false;
    // Replies, sendMessage() calls and pings come from different coroutines, and Beast allows one
    // pending async_write per stream.
    framework::AsyncMutex writeMutex;
    framework::AsyncEvent finished;
    framework::TaskPtr pinger;
    // Monotonic loop time of the last message or control frame.
    double lastReceived = 0;
    // Order of acceptance: the oldest upgrade gives way first.
    std::uint64_t serial;
    // Upgraded under its client id (also after it closed).
    bool admitted = false;
    // Registered under its client id and not closed.
    bool open = false;
    bool closed = false;
    // An unfinished upgrade gives way to a new connection; an admitted client never does.
    bool givesWay() const { return !admitted && !closed; }
};

using SessionPtr = std::shared_ptr<Session>;

// A client using IPv4 can show up with its address mapped into IPv6. Turning it back gives one
// spelling for one address, which the text comparison behind sameHost needs.
std::string addressText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

}  // namespace

// Owned by the server object and its tasks together, so tasks that end after the server is gone
// still find their state. The loop is held by reference and must outlive them.
struct DravonWebsocketServer::Impl {
    struct Protocol {
        ProtocolCallback callback;
        std::vector<std::string> types;
    };

    // The members are built in the order of their declaration: options first, then the logger
    // named by them, then the outside log, which is made from the logger.
    Impl(framework::Loop& l, DravonWebsocketServerOptions o)
        : loop(l),
          options(std::move(o)),
          logger(framework::getLogger(options.loggerName)),
          outsideLog(framework::outsideLogger(*logger)),
          room(options.loggerName) {}

    // Searches in the order of registration, so if two registrations name a type the first one
    // gets it. The pointer leads into the vector and does not survive a later
    // addProtocolCallback().
    const Protocol* protocolFor(const std::string& type) const {
        for (const auto& protocol : protocols)
            if (std::find(protocol.types.begin(), protocol.types.end(), type) !=
                protocol.types.end())
                return &protocol;
        return nullptr;
    }

    framework::Loop& loop;
    DravonWebsocketServerOptions options;
    std::shared_ptr<framework::Logger> logger;
    // What a client can make the server log about its frames, bounded.
    framework::OutsideLog outsideLog;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t boundPort = 0;
    bool stopped = false;
    std::vector<Protocol> protocols;
    std::vector<ClientCallback> lostCallbacks;
    std::vector<ClientCallback> connectedCallbacks;
    // An entry may still hold a closed session until that session's task removes it, so lookups
    // also check the open flag.
    framework::OrderedMap<std::string, SessionPtr> sessions;
    // The last host of each client that completed its upgrade. Entries stay after the client is
    // gone.
    std::map<std::string, std::string> hosts;
    // The sessions held at present, admitted or not: makeRoom() works on this set and stop()
    // closes everything in it.
    std::set<SessionPtr> all;
    framework::TaskPtr acceptTask;
    std::uint64_t accepted = 0;
    framework::ListenerRoom room;
    // (time made, client id) of the credentials taken within the time window.
    std::set<std::pair<std::int64_t, std::string>> takenCredentials;

    // Wall time, because credentials name wall time; the idle checks use the monotonic clock.
    std::int64_t nowMillis() const {
        return static_cast<std::int64_t>(std::floor(loop.wallSeconds() * 1000.0));
    }
    static constexpr auto kWindowMillis =
        static_cast<std::int64_t>(DravonWebsocketData::CREDENTIAL_WINDOW * 1000.0);
    // The set is ordered by time first, so the expired entries stand at its front and the loop can
    // stop at the first current one. With a window of 60000 and now at 100000, an entry of 39999
    // goes and one of 40000 stays. refusalOf() still takes a time of 40000, so the two bounds must
    // agree: an entry forgotten earlier could be used a second time.
    void forgetExpiredCredentials(std::int64_t now) {
        while (!takenCredentials.empty() && takenCredentials.begin()->first < now - kWindowMillis)
            takenCredentials.erase(takenCredentials.begin());
    }
    bool isReserved(const std::string& clientId) const {
        return std::find(options.reservedClients.begin(), options.reservedClients.end(),
                         clientId) != options.reservedClients.end();
    }
    // A closed session whose entry is still there counts as not connected, so its client can
    // return at once.
    bool isOpen(const std::string& clientId) const {
        const auto it = sessions.find(clientId);
        return it != sessions.end() && it->second->open;
    }
    // A client the device does not name may take a place while one stays for each of the
    // device's own that is not connected.
    bool roomForOtherClient() const {
        // With 48 places, 40 open clients and 7 reserved ones absent, 47 is below 48 and one more
        // is let in; with 41 open the sum is 48 and it is refused. A reserved client that is
        // connected counts once, among the open ones.
        const auto admitted = static_cast<std::size_t>(
            std::count_if(sessions.begin(), sessions.end(),
                          [](const auto& entry) { return entry.second->open; }));
        const auto kept = static_cast<std::size_t>(
            std::count_if(options.reservedClients.begin(), options.reservedClients.end(),
                          [this](const std::string& id) { return !isOpen(id); }));
        return admitted + kept < options.maxConnections;
    }

    // Makes room for one more connection: false when every held one is an admitted client.
    bool makeRoom() { return room.makeRoom(all, options.maxConnections, boundPort); }
};

namespace {

using Impl = DravonWebsocketServer::Impl;

// The text is taken by value so that it stays in the coroutine's frame until the write is done.
// Throws DravonSendError when the session is closed beforehand or the write fails.
asio::awaitable<void> writeText(framework::Loop& /*loop*/, SessionPtr session, std::string text) {
    auto lockOp = session->writeMutex.lock();
    auto guard = co_await std::move(lockOp);
    // Checked after the lock is held, since the session may have closed while this waited.
    if (session->closed)
        throw DravonSendError("connection to client " + session->clientId + " is closed");
    boost::system::error_code ec;
    session->ws.text(true);
    auto writeOp =
        session->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writeOp);
    if (ec) {
        // Closing makes the read in runSession() fail, and that task then removes the session and
        // runs the loss callbacks.
        session->close();
        throw DravonSendError("sending to client " + session->clientId +
                              " failed: " + ec.message());
    }
}

// Checks once per interval, so a silent client is closed at the first check past idleTimeout. With
// an interval of 10 and a timeout of 30, a client last heard at second 3 passes the check at 30
// with 27 s of silence and is closed at about 40 with 37 s.
asio::awaitable<void> keepAlive(std::shared_ptr<Impl> impl, SessionPtr session) {
    const double interval = impl->options.keepAliveInterval;
    while (!session->closed) {
        co_await impl->loop.sleep(interval);
        if (session->closed) break;
        if (impl->loop.monotonic() - session->lastReceived > impl->options.idleTimeout) {
            impl->logger->warning(
                "Nothing received from client %s for %s s: closing the connection",
                session->clientId, impl->options.idleTimeout);
            // Only the socket is closed here; the clean-up and the loss callbacks stay with
            // runSession().
            session->close();
            break;
        }
        auto lockOp = session->writeMutex.lock();
        auto guard = co_await std::move(lockOp);
        // The wait for the lock may have outlasted the session.
        if (session->closed) break;
        boost::system::error_code ec;
        auto pingOp = session->ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(pingOp);
        if (ec) session->close();
    }
}

// Runs the callbacks one after the other; a failing one is logged and the next still runs. They
// are passed by value, because a callback added during a wait may reallocate the server's own
// vector. A stop() takes effect after the callback that is running.
asio::awaitable<void> runCallbacks(
    std::shared_ptr<Impl> impl,
    std::vector<DravonWebsocketServerInterface::ClientCallback> callbacks, std::string clientId,
    std::string what) {
    for (auto& callback : callbacks) {
        try {
            auto op = callback(clientId);
            co_await std::move(op);
        } catch (const std::exception& e) {
            impl->logger->error("Handling the %s of client %s failed: %s", what, clientId,
                                e.what());
        }
        if (impl->stopped) co_return;
    }
}

// Awaited by the read loop, so a client's next message is read only after this one is handled and
// its reply written. Failures end here as log lines and leave the connection open.
asio::awaitable<void> dispatch(std::shared_ptr<Impl> impl, SessionPtr session,
                               DravonMessage message) {
    const auto* protocol = impl->protocolFor(message.messageType);
    if (!protocol) {
        impl->outsideLog.log(framework::LogLevel::Warning, "No handler for a message", session->host,
                             "No handler for message " + framework::OutsideLog::peerText(message.messageType) +
                                 " from client " + session->clientId);
        co_return;
    }
    const std::string type = message.messageType;
    std::optional<DravonMessage> reply;
    try {
        // Copied before the wait: a protocol added meanwhile may reallocate the vector that the
        // pointer leads into.
        auto callback = protocol->callback;
        auto op = callback(std::move(message.payload), type, session->clientId);
        reply = co_await std::move(op);
    } catch (const std::exception& e) {
        // What the client sent can make the callback fail at every message: an outside line.
        impl->outsideLog.log(framework::LogLevel::Error, "Handling a message failed", session->host,
                             "Handling " + type + " from client " + session->clientId +
                                 " failed: " + framework::OutsideLog::peerText(e.what(), 256));
        co_return;
    }
    // A callback that returns nothing gives the client no answer.
    if (!reply || impl->stopped) co_return;
    // Set here whatever the callback put there, so that the client can tell an answer from a
    // message the hub sends by itself.
    reply->isResponse = true;
    try {
        auto op = writeText(impl->loop, session, DravonWireFormat::encode(*reply));
        co_await std::move(op);
    } catch (const DravonSendError& e) {
        // The client went away before its answer was written. The read loop notices the closed
        // session itself, so nothing is passed on.
        impl->logger->warning("Response %s to client %s not sent: %s", reply->messageType,
                              session->clientId, e.what());
    }
}

// Answers with plain HTTP on the TCP socket, since the WebSocket stream was never accepted. No
// lock is needed: a refused session is not in `sessions`, so nothing else writes to it.
asio::awaitable<void> rejectUpgrade(const Impl& impl, SessionPtr session, unsigned version,
                                    http::status status, std::string reason) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "text/plain");
    // Gives the client the hub's time in milliseconds, by which it can date its next credential.
    if (status == http::status::unauthorized)
        response.set("Dravon-Time", std::to_string(impl.nowMillis()));
    response.keep_alive(false);
    response.body() = std::move(reason);
    // Works out the Content-Length from the body, so it must come after the body is set.
    response.prepare_payload();
    boost::system::error_code ec;
    auto op = http::async_write(session->ws.next_layer(), response,
                                asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(op);
    // Closed whether or not the answer could be written.
    session->close();
}

// Why an upgrade request is refused, or empty when it is admitted; `status` gets the answer and
// `madeAt` the time of its credential.
std::string refusalOf(Impl& impl, const http::request<http::empty_body>& request,
                      const std::string& clientId, bool sameHost, http::status& status,
                      std::int64_t& madeAt) {
    // The status is set ahead of the checks it belongs to, so moving a check also changes the
    // answer it gives. The host rules come before the credential, and whether an id is connected
    // is told only to a client with a valid, current credential.
    status = http::status::bad_request;
    if (!websocket::is_upgrade(request) || clientId.empty())
        return "no WebSocket upgrade naming a client id";
    status = http::status::forbidden;
    // The built-in secret is known to everyone: it proves nothing of a client on another host.
    if (!sameHost && impl.options.secret == DravonWebsocketData::DEFAULT_SECRET)
        return "the hub runs on the built-in secret and admits clients of its own host only";
    if (!sameHost && impl.isReserved(clientId))
        return "that client id is one of the device's own, which connect from its own host only";
    const auto authorization = request[http::field::authorization];
    const auto made = DravonWireFormat::authorizationTime(
        std::string_view(authorization.data(), authorization.size()), impl.options.secret,
        clientId);
    status = http::status::unauthorized;
    if (!made) return "its credential is missing or wrong";
    // Written even if a later check refuses; the caller uses it only when the returned text is
    // empty.
    madeAt = *made;
    const std::int64_t now = impl.nowMillis();
    // Both ends are included: with now at 100000 the times 40000 to 160000 pass. Times ahead are
    // taken as well, as the client's clock may be fast.
    if (madeAt < now - Impl::kWindowMillis || madeAt > now + Impl::kWindowMillis)
        return "its credential is out of date";
    if (impl.isOpen(clientId)) {
        status = http::status::conflict;
        return "that client is connected already";
    }
    // Expired entries go first, so the size check further down counts only credentials that could
    // still be used. A repeated credential is answered as unauthorized, the status still set from
    // above.
    impl.forgetExpiredCredentials(now);
    if (impl.takenCredentials.count({madeAt, clientId})) return "its credential was used before";
    status = http::status::service_unavailable;
    // Reserved clients skip this check, as their places are the ones being kept.
    if (!impl.isReserved(clientId) && !impl.roomForOtherClient())
        return "the places left are kept for the device's own clients";
    if (impl.takenCredentials.size() >= kMaxTakenCredentials)
        return "too many upgrades within the time window";
    return {};
}

// The whole life of a connection. A failed or refused upgrade leaves at the first clean-up and
// runs no callbacks; an established connection ends at the bottom, where the loss callbacks run
// unless the server was stopped.
asio::awaitable<void> runSession(std::shared_ptr<Impl> impl, SessionPtr session) {
    boost::system::error_code ec;
    session->host = addressText(session->ws.next_layer().remote_endpoint(ec));
    {
        boost::system::error_code local;
        const std::string own = addressText(session->ws.next_layer().local_endpoint(local));
        // If either address cannot be read, the client counts as coming from another host and the
        // stricter rules apply.
        session->sameHost = !ec && !local && session->host == own;
    }
    beast::flat_buffer buffer(kMaxUpgradeBytes);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kMaxUpgradeBytes);
    parser.body_limit(0);
    std::weak_ptr<Session> weak = session;
    // Spans the reading of the request and the writing of the answer, so a client that connects
    // and stays silent is closed. The weak pointer keeps the timer from holding a finished
    // session.
    auto handshakeLimit = impl->loop.callLater(impl->options.handshakeTimeout, [weak] {
        if (auto s = weak.lock()) s->close();
    });
    {
        auto op = http::async_read(session->ws.next_layer(), buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(op);
    }
    std::string clientId;
    if (!ec && !impl->stopped) {
        const auto& request = parser.get();
        const std::string_view target(request.target().data(), request.target().size());
        clientId = DravonWireFormat::clientIdOf(target);
        http::status status{};
        std::int64_t madeAt = 0;
        const std::string refusal =
            refusalOf(*impl, request, clientId, session->sameHost, status, madeAt);
        if (!refusal.empty()) {
            impl->outsideLog.log(framework::LogLevel::Warning, "Refused a connection", session->host,
                                 "Refused a connection from " + session->host + " as " +
                                     (clientId.empty() ? framework::OutsideLog::peerText(target) : clientId) +
                                     ": " + refusal);
            auto op = rejectUpgrade(*impl, session, request.version(), status, refusal + "\n");
            co_await std::move(op);
            // Sends the refused session through the same clean-up as a failed upgrade.
            ec = asio::error::connection_refused;
        } else {
            // Admitted before the answer goes out: a second upgrade of the id now finds it, and
            // the credential is taken.
            impl->takenCredentials.emplace(madeAt, clientId);
            session->admitted = true;
            session->clientId = clientId;
            session->open = true;
            // May replace the entry of an earlier, closed session of the same id whose task is not
            // done yet. That is why a session compares pointers before it removes an entry.
            impl->sessions.insert_or_assign(clientId, session);
            session->ws.read_message_max(impl->options.maxMessageSize);
            session->ws.set_option(
                websocket::stream_base::decorator([](websocket::response_type& response) {
                    response.set(http::field::server, "Dravon");
                }));
            auto op =
                session->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(op);
        }
    } else if (ec == http::error::header_limit || ec == http::error::body_limit) {
        // Only an oversized request is logged; a client that hangs up or runs into the time limit
        // ends without a line.
        impl->outsideLog.log(framework::LogLevel::Warning, "Refused a connection", session->host,
                             "Refused a connection from " + session->host +
                                 ": its upgrade request is too large");
    }
    // Stopped before the connection callbacks, whose time must not count against the handshake.
    handshakeLimit.cancel();
    // The closed flag is checked besides ec, because the timer or stop() may have closed the
    // session just after the last operation succeeded.
    if (ec || impl->stopped || session->closed) {
        session->close();
        impl->all.erase(session);
        if (session->admitted) {
            // Leaves the entry alone if a newer session of this client has taken it over.
            if (auto it = impl->sessions.find(clientId);
                it != impl->sessions.end() && it->second == session)
                impl->sessions.erase(it);
        }
        session->finished.set();
        co_return;
    }

    // The idle time is counted from here; the initial 0 could look like a long silence.
    session->lastReceived = impl->loop.monotonic();
    framework::Loop* loop = &impl->loop;
    Session* raw = session.get();
    // Pings and pongs count as signs of life too. The callback is kept inside the session's own
    // stream, so a shared pointer in it would keep the session alive for good.
    session->ws.control_callback([loop, raw](websocket::frame_type, beast::string_view) {
        raw->lastReceived = loop->monotonic();
    });

    // Recorded before the callbacks run, so they can already ask getClientHost() for this client.
    impl->hosts.insert_or_assign(clientId, session->host);
    impl->logger->info("Client %s connected from %s", clientId, session->host);
    // The callbacks finish before the first read, so protocol callbacks see this client's messages
    // only afterwards. The session is open already, so a callback can send to the client.
    if (!impl->stopped && !session->closed) {
        auto op = runCallbacks(impl, impl->connectedCallbacks, clientId, "connection");
        co_await std::move(op);
    }
    // A session that closed during the callbacks gets no keep-alive: its close() has already run
    // and would not cancel one started now.
    if (impl->options.keepAliveInterval > 0 && !session->closed)
        session->pinger = framework::Task::create(impl->loop, keepAlive(impl, session),
                                                  "DravonWebsocketServer-KeepAlive");

    // A binary or malformed message costs only itself and the loop goes on; a read error ends it,
    // also when another coroutine closed the socket.
    while (!session->closed && !impl->stopped) {
        beast::flat_buffer frame;
        auto op = session->ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(op);
        if (ec) break;
        session->lastReceived = impl->loop.monotonic();
        if (!session->ws.got_text()) {
            impl->outsideLog.log(framework::LogLevel::Warning, "Ignored a binary message",
                                 session->host, "Ignored a binary message from client " + clientId);
            continue;
        }
        DravonMessage message;
        try {
            message = DravonWireFormat::decode(beast::buffers_to_string(frame.data()));
        } catch (const std::exception& e) {
            impl->outsideLog.log(
                framework::LogLevel::Warning, "Ignored a malformed message", session->host,
                "Ignored a malformed message from client " + clientId + ": " +
                    framework::OutsideLog::peerText(e.what(), 256));
            continue;
        }
        auto dispatchOp = dispatch(impl, session, std::move(message));
        co_await std::move(dispatchOp);
    }

    // The session is removed before the loss callbacks run, so they find the client not connected,
    // unless it has come back in a new session meanwhile.
    session->close();
    impl->all.erase(session);
    if (auto it = impl->sessions.find(clientId);
        it != impl->sessions.end() && it->second == session)
        impl->sessions.erase(it);
    // Sessions ended by stop() are not reported as losses.
    if (!impl->stopped) {
        impl->logger->warning("Connection to client %s lost (%s)", clientId,
                              ec ? ec.message() : std::string("closed"));
        auto lostOp = runCallbacks(impl, impl->lostCallbacks, clientId, "connection loss");
        co_await std::move(lostOp);
    }
    session->finished.set();
}

// Runs until stop() closes the acceptor, which ends the pending accept with operation_aborted. It
// does not wait for the sessions it starts.
asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> impl) {
    framework::AcceptBackoff backoff;
    while (!impl->stopped) {
        boost::system::error_code ec;
        auto op = impl->acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        tcp::socket socket = co_await std::move(op);
        if (impl->stopped) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            if (backoff.firstOfRun())
                impl->logger->warning("Accepting a connection failed: %s", ec.message());
            // A lasting cause, such as a lack of file descriptors, would fail again at once; the
            // wait keeps the loop from spinning.
            co_await impl->loop.sleep(backoff.failed());
            continue;
        }
        backoff.succeeded();
        // With no place to be had, the new socket is closed without an HTTP answer.
        if (!impl->makeRoom()) {
            socket.close(ec);
            continue;
        }
        auto session = std::make_shared<Session>(impl->loop, std::move(socket), ++impl->accepted);
        // Inserted before the task is created, so the next makeRoom() already counts this session.
        impl->all.insert(session);
        framework::Task::create(impl->loop, runSession(impl, session),
                                "DravonWebsocketServer-Session");
    }
}

}  // namespace

DravonWebsocketServer::DravonWebsocketServer(framework::Loop& loop,
                                             DravonWebsocketServerOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {}

DravonWebsocketServer::~DravonWebsocketServer() {
    stop();
}

// Works on a local acceptor and stores it only once it listens. A bad address or a port in use
// throws before that, and start() can then be tried again.
void DravonWebsocketServer::start() {
    if (impl_->acceptor) return;
    const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.host), impl_->options.port);
    tcp::acceptor acceptor(impl_->loop.io());
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Read back from the socket, since with port 0 the system picks a free one.
    impl_->boundPort = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->stopped = false;
    impl_->logger->info("Listening on %s:%i", impl_->options.host, impl_->boundPort);
    impl_->acceptTask =
        framework::Task::create(impl_->loop, acceptLoop(impl_), "DravonWebsocketServer-Accept");
}

// Returns without waiting for the tasks, which end by themselves when they find their sockets
// closed. The flag is set before anything is closed, so that no task takes this for a loss and
// runs the loss callbacks.
void DravonWebsocketServer::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    if (impl_->acceptor) {
        boost::system::error_code ec;
        impl_->acceptor->close(ec);
    }
    // A copy, so that a session removing itself from the set cannot disturb the iteration.
    const auto all = impl_->all;
    for (const auto& session : all) session->close();
    // The clients count as gone as soon as stop() returns, not only when their tasks have ended.
    impl_->sessions.clear();
}

std::uint16_t DravonWebsocketServer::port() const {
    return impl_->boundPort;
}

std::vector<std::string> DravonWebsocketServer::connectedClients() const {
    std::vector<std::string> ids;
    for (const auto& [id, session] : impl_->sessions)
        if (session->open) ids.push_back(id);
    return ids;
}

void DravonWebsocketServer::addProtocolCallback(ProtocolCallback callback,
                                                std::vector<std::string> messageTypes) {
    impl_->protocols.push_back({std::move(callback), std::move(messageTypes)});
}

void DravonWebsocketServer::addConnectionLostCallback(ClientCallback callback) {
    impl_->lostCallbacks.push_back(std::move(callback));
}

void DravonWebsocketServer::addClientConnectedCallback(ClientCallback callback) {
    impl_->connectedCallbacks.push_back(std::move(callback));
}

// Completes once the message is written. Throws DravonSendError when the client is not connected
// or the write fails; the client is looked up when the coroutine starts to run, not when the call
// is made.
asio::awaitable<void> DravonWebsocketServer::sendMessage(std::string clientId,
                                                         std::string messageType, Json payload) {
    auto it = impl_->sessions.find(clientId);
    if (it == impl_->sessions.end() || !it->second->open)
        throw DravonSendError("client " + clientId + " is not connected");
    // Holds the session itself, as its map entry may be removed while the write waits.
    SessionPtr session = it->second;
    std::string text =
        DravonWireFormat::encode(DravonMessage{std::move(messageType), std::move(payload), false});
    auto op = writeText(impl_->loop, std::move(session), std::move(text));
    co_await std::move(op);
}

// Also answers for a client that has disconnected; throws only for an id that has not completed an
// upgrade.
std::string DravonWebsocketServer::getClientHost(const std::string& clientId) const {
    auto it = impl_->hosts.find(clientId);
    if (it == impl_->hosts.end())
        throw std::out_of_range("client " + clientId + " never connected");
    return it->second;
}

bool DravonWebsocketServer::isClientConnected(const std::string& clientId) const {
    auto it = impl_->sessions.find(clientId);
    return it != impl_->sessions.end() && it->second->open;
}

}  // namespace net
