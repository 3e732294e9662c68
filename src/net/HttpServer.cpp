/*
 * Runs one coroutine that accepts connections and one per connection that parses a request, hands
 * it to the resource, waits for the answer and writes it. The accept coroutine admits a connection
 * once the room check grants a place; a serving coroutine sets roomChanged when an answer is out
 * or its connection ends, which wakes the accept coroutine. Coroutines are stopped by closing
 * their socket: the idle and write timers and the destructor do so, the pending operation returns,
 * and the serving coroutine takes its connection out of the set itself. The shared state is
 * reference-counted, so coroutines may finish after the server object is gone.
 */
#include "net/HttpServer.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "framework/io/GivingWay.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <optional>
#include <set>

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Most bytes taken by one read while an answer is pending.
constexpr std::size_t kReadChunk = 4096;
// Seconds after which a connection waiting for room looks again (an answer held back meanwhile
// gives way without telling).
constexpr double kRoomRecheck = 1.0;

// Owned by the connection set and by the coroutine serving it. The timers and the finish handler
// hold weak pointers, so neither a timer nor a request kept by the resource prolongs its life.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(framework::Loop& l, tcp::socket s, std::uint64_t n)
        : socket(std::move(s)), finished(l), serial(n) {}
    // Ends a pending read or write with an error, which lets serve() run on to its cleanup. The
    // connection stays in the set until then. Errors are dropped because the peer may have gone
    // already, and a second call does no harm.
    void close() {
        closed = true;
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }
    tcp::socket socket;
    beast::flat_buffer buffer;
    // A client that sent a further request before reading the answers to its earlier ones (the
    // bytes wait in the buffer or the socket) is not being served: it only holds its place.
    bool sentFurtherRequest() {
        // A parse leaves just the bytes behind its own request in the buffer, so anything there
        // belongs to a further one. When available() fails it returns 0 and the answer rests on
        // the buffer.
        boost::system::error_code ec;
        return buffer.size() > 0 || socket.available(ec) > 0;
    }
    bool givesWay() {
        // A closed connection is already on its way out: its place comes free when serve() erases
        // it, so choosing it again would gain nothing.
        if (closed) return false;
        return !answering || (current && current->heldBack()) || sentFurtherRequest();
    }
    // Set by the finish handler and cleared before each render. serve() waits on it when it has
    // stopped reading.
    framework::AsyncEvent finished;
    framework::DelayedCall idle;
    // Ends a write that makes no progress.
    framework::DelayedCall stalled;
    // Order of acceptance: the oldest waiting connection gives way first.
    std::uint64_t serial;
    // A request of it is being answered; `current` while its answer is pending or written.
    bool answering = false;
    // Not owning: the request belongs to serve(), which resets this before it suspends again
    // without that request, so givesWay() does not meet a dangling pointer.
    const HttpRequest* current = nullptr;
    bool closed = false;
};

}  // namespace

// Held by shared_ptr from the server and from each running coroutine. After the server is gone,
// `closed` tells the coroutines to leave without calling the resource.
struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(framework::Loop& l, HttpResource& r, HttpServerOptions o)
        : loop(l), resource(r), options(std::move(o)) {}

    framework::Loop& loop;
    HttpResource& resource;
    HttpServerOptions options;
    // Empty until listen() has succeeded.
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t boundPort = 0;
    // Ordered by address, which says nothing about age; that is what the serial is for.
    std::set<std::shared_ptr<Connection>> connections;
    bool closed = false;
    // Also the source of the serials: the first connection gets 1.
    std::uint64_t accepted = 0;
    framework::ListenerRoom room{"HttpServer"};
    // A resource that fails on what a client sends would otherwise write a line per request.
    framework::OutsideLog failures{framework::getLogger("HttpServer")};
    // Set when a held connection closes or an answer went out: an accepted connection waiting
    // for room looks again.
    framework::AsyncEvent roomChanged{loop};

    // False means that no place could be had now; acceptLoop() then waits and asks again.
    bool makeRoom() { return room.makeRoom(connections, options.maxConnections, boundPort); }

    // `self` keeps the state alive from the spawn on, also when the server goes before the
    // loop first runs the coroutine.
    asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self);
    asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
    asio::awaitable<bool> send(Connection& conn, unsigned version, bool keepAlive, bool headOnly,
                               HttpRequest& request);
    asio::awaitable<void> sendError(Connection& conn, unsigned version, http::status status);
    template <class Serializer>
    asio::awaitable<bool> write(Connection& conn, Serializer& sr, bool headerOnly = false);
    // Armed once per request and not renewed by arriving bytes: with 60 s, a client that sends its
    // request drop by drop is closed after 60 s all the same.
    void armIdle(const std::shared_ptr<Connection>& conn) {
        std::weak_ptr<Connection> weak = conn;
        conn->idle = loop.callLater(options.idleTimeout, [weak] {
            if (auto c = weak.lock()) c->close();
        });
    }
};

asio::awaitable<void> HttpServer::Impl::acceptLoop(std::shared_ptr<Impl> self) {
    (void)self;
    framework::AcceptBackoff backoff;
    while (!closed) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // The server may have been destroyed during the wait; from here on just the state held by
        // `self` may be used.
        if (closed) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Warns once per run of failures; the next successful accept ends the run.
            if (backoff.firstOfRun())
                framework::getLogger("HttpServer")
                    ->warning("Port %s: accepting a connection failed: %s", boundPort, ec.message());
            co_await loop.sleep(backoff.failed());
            continue;
        }
        backoff.succeeded();
        // Every held connection is being served: the new one waits for room (the next ones in the
        // kernel's backlog) instead of being closed unanswered.
        while (!makeRoom()) {
            // Cleared before waiting, since a signal left from earlier would end the wait at once.
            // Nothing suspends between makeRoom() and here, so no new signal is lost.
            roomChanged.clear();
            auto wait = roomChanged.wait(kRoomRecheck);
            co_await std::move(wait);
            if (closed) co_return;
        }
        // Numbered on admission: a connection that still waits for room is not yet in
        // acceptedConnections().
        auto conn = std::make_shared<Connection>(loop, std::move(socket), ++accepted);
        // Inserted before the coroutine starts, because serve() erases it at its end and the limit
        // has to count it from now on.
        connections.insert(conn);
        asio::co_spawn(loop.executor(), serve(conn), asio::detached);
    }
}

// Writes the message (or only its header) piece by piece; a piece that makes no progress for
// writeTimeout seconds closes the connection (a client that does not read its answers).
template <class Serializer>
asio::awaitable<bool> HttpServer::Impl::write(Connection& conn, Serializer& sr, bool headerOnly) {
    boost::system::error_code ec;
    // Each round sends one piece and arms a new timer, so the limit holds per piece: a long answer
    // to a slow but reading client may take longer than writeTimeout in total.
    while (!(headerOnly ? sr.is_header_done() : sr.is_done())) {
        conn.stalled = loop.callLater(options.writeTimeout, [weak = conn.weak_from_this()] {
            if (auto c = weak.lock()) c->close();
        });
        co_await http::async_write_some(conn.socket, sr,
                                        asio::redirect_error(asio::use_awaitable, ec));
        conn.stalled.cancel();
        // The closed flag is tested as well as the error: a piece may have completed just when the
        // timer or the destructor closed the connection.
        if (ec || conn.closed) co_return false;
    }
    co_return true;
}

// Answers a request that could not be parsed. Where the next request would begin is unknown then,
// so the answer announces the close, and the caller ends the connection whether or not the write
// succeeded.
asio::awaitable<void> HttpServer::Impl::sendError(Connection& conn, unsigned version,
                                                  http::status status) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain");
    res.body() = std::string(http::obsolete_reason(status));
    res.keep_alive(false);
    res.prepare_payload();
    http::serializer<false, http::string_body> sr{res};
    co_await write(conn, sr);
}

asio::awaitable<bool> HttpServer::Impl::send(Connection& conn, unsigned version, bool keepAlive,
                                             bool headOnly, HttpRequest& request) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(request.responseCode()));
    for (const auto& [name, value] : request.responseHeaders()) res.set(name, value);
    // Set after the resource's headers, as is the length below, so that Connection and
    // Content-Length describe what is really sent.
    res.keep_alive(keepAlive);
    // Moves the body out of the request, so an answer can be sent once.
    std::string body = request.releaseWritten();
    if (headOnly) {
        // HEAD tells the length GET would have: for "hello" it sends Content-Length: 5 and no
        // body.
        res.content_length(body.size());
    } else {
        res.body() = std::move(body);
        res.prepare_payload();
    }
    http::serializer<false, http::string_body> sr{res};
    // Makes the serializer end a piece at the header, where write() stops when asked for the
    // header alone.
    if (headOnly) sr.split(true);
    co_return co_await write(conn, sr, headOnly);
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> conn) {
    // The cleanup after the loop uses the connection set and roomChanged, possibly after the
    // server is gone.
    auto self = shared_from_this();
    std::string client;
    {
        boost::system::error_code ec;
        auto endpoint = conn->socket.remote_endpoint(ec);
        if (!ec) {
            auto address = endpoint.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped())
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            client = address.to_string();
        }
    }
    for (;;) {
        if (closed) break;
        armIdle(conn);
        // A parser serves one message. Bytes read beyond it stay in conn->buffer and are the start
        // of the next parse.
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
        parser.body_limit(options.maxBodyBytes);
        boost::system::error_code ec;
        co_await http::async_read(conn->socket, conn->buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        // Stopped before rendering: the time the resource takes is not the client's idle time.
        conn->idle.cancel();
        if (closed) break;
        // Exceeded limits and malformed input are answered; a peer that closed or broke off, or a
        // read ended by close(), just ends the connection.
        if (ec) {
            if (ec == http::error::header_limit)
                co_await sendError(*conn, 11, http::status::request_header_fields_too_large);
            else if (ec == http::error::body_limit)
                co_await sendError(*conn, 11, http::status::payload_too_large);
            else if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
                     ec != asio::error::eof && ec != asio::error::connection_reset &&
                     ec != http::error::partial_message)
                co_await sendError(*conn, 11, http::status::bad_request);
            break;
        }
        auto& message = parser.get();
        const unsigned version = message.version();
        const bool keepAlive = message.keep_alive();
        const auto verb = message.method();
        // Refused without asking the resource. The whole message has been read, so a keep-alive
        // connection can go on with the next one.
        if (verb != http::verb::get && verb != http::verb::head && verb != http::verb::post) {
            http::response<http::string_body> res{http::status::method_not_allowed, version};
            res.set(http::field::allow, "GET, HEAD, POST");
            res.set(http::field::content_type, "text/plain");
            res.body() = "Method Not Allowed";
            res.keep_alive(keepAlive);
            res.prepare_payload();
            http::serializer<false, http::string_body> sr{res};
            if (!co_await write(*conn, sr) || !keepAlive) break;
            continue;
        }
        HttpRequest::Head head;
        head.method = std::string(message.method_string());
        head.uri = std::string(message.target());
        for (const auto& field : message)
            head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        head.body = std::move(message.body());
        head.client = client;
        auto request = std::make_shared<HttpRequest>(std::move(head));
        conn->answering = true;
        conn->current = request.get();
        // Has to come before render(), which may finish the request at once; a signal from the
        // previous request must not count for this one.
        conn->finished.clear();
        std::weak_ptr<Connection> weak = conn;
        // serve() may be waiting for the event or inside a read, so finish() sets the one and
        // cancels the other. With neither pending, both calls are harmless.
        request->setFinishHandler([weak] {
            if (auto c = weak.lock()) {
                c->finished.set();
                boost::system::error_code e;
                c->socket.cancel(e);
            }
        });
        try {
            HttpRenderResult result = resource.render(request);
            // A body returned for a request the resource has finished itself is dropped, because
            // write() would throw.
            if (auto* body = std::get_if<std::string>(&result); body && !request->finished()) {
                request->write(*body);
                request->finish();
            }
        } catch (const std::exception& e) {
            failures.log(framework::LogLevel::Error, "Request failed", client,
                         std::string("request failed: ") + e.what());
            // When the exception came after finish(), the answer already given stands.
            if (!request->finished()) {
                request->setResponseCode(500);
                request->write("Internal Server Error");
                request->finish();
            }
        }
        // The answer is pending: read on so that a closed connection is noticed. Bytes that
        // arrive meanwhile (a pipelined request) stay in the buffer for the next parse.
        bool lost = false;
        while (!request->finished() && !closed) {
            // Stops reading a client that sends on and on: with the default limits at 16384 +
            // 1048576 = 1064960 bytes. TCP then holds the rest back.
            if (conn->buffer.size() >= options.maxHeaderBytes + options.maxBodyBytes) {
                co_await conn->finished.wait();
                continue;
            }
            boost::system::error_code rec;
            const std::size_t n = co_await conn->socket.async_read_some(
                conn->buffer.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, rec));
            if (!rec) {
                conn->buffer.commit(n);
                continue;
            }
            // The read may have failed because finish() cancelled it, which is no loss: the answer
            // is still to be sent.
            if (request->finished() || closed) break;
            lost = true;
            break;
        }
        if (lost || closed) {
            // The resource may still hold the request; this tells it that nobody waits for the
            // answer.
            request->connectionLost();
            break;
        }
        if (!co_await send(*conn, version, keepAlive, verb == http::verb::head, *request)) break;
        conn->answering = false;
        conn->current = nullptr;
        // The connection is idle now and may give its place to one waiting in acceptLoop().
        roomChanged.set();
        if (!keepAlive) break;
    }
    conn->idle.cancel();
    conn->current = nullptr;
    conn->close();
    // The one place where a connection leaves the set, so openConnections() counts it up to here.
    connections.erase(conn);
    roomChanged.set();
}

HttpServer::HttpServer(framework::Loop& loop, HttpResource& resource, HttpServerOptions options)
    : impl_(std::make_shared<Impl>(loop, resource, std::move(options))) {}

// Sets `closed` before anything else, so each coroutine that resumes leaves. The loop may walk the
// set because close() does not erase; the coroutines do that later, when the loop runs them.
HttpServer::~HttpServer() {
    impl_->closed = true;
    impl_->roomChanged.set();
    if (impl_->acceptor) {
        boost::system::error_code ec;
        impl_->acceptor->close(ec);
    }
    for (const auto& conn : impl_->connections) {
        conn->idle.cancel();
        conn->stalled.cancel();
        conn->close();
    }
}

void HttpServer::listen() {
    // A second call while listening does nothing.
    if (impl_->acceptor) return;
    const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
    // Built as a local and stored when every step has succeeded: if bind() throws, the server is
    // as before and listen() can be called again.
    tcp::acceptor acceptor(impl_->loop.io());
    acceptor.open(endpoint.protocol());
    // Lets a restarted process bind while connections of the previous one are still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Read back from the socket, since the option may be 0 for any free port.
    impl_->boundPort = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    asio::co_spawn(impl_->loop.executor(), impl_->acceptLoop(impl_), asio::detached);
}

// 0 before listen().
std::uint16_t HttpServer::port() const {
    return impl_->boundPort;
}

std::size_t HttpServer::openConnections() const {
    return impl_->connections.size();
}

std::uint64_t HttpServer::acceptedConnections() const {
    return impl_->accepted;
}

}  // namespace net
