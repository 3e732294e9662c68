/*
 * Runs a Modbus TCP listener as coroutines on the process loop. listen() binds and starts
 * acceptLoop(), which spawns one serve() per admitted client; serve() reads a frame, has answer()
 * build the reply PDU from the word source, writes it back and starts over. Both coroutines hold
 * the Impl by shared pointer, so it outlives a server object destroyed while they wait. For that
 * reason they test its closed flag after waiting and leave when it is set.
 */
#include "utils/modbus/server/ModbusTcpServer.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "framework/io/GivingWay.hpp"
#include "framework/logging/Logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <set>

namespace utils {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint8_t READ_HOLDING_REGISTERS = 0x03;
constexpr std::uint8_t ILLEGAL_FUNCTION = 0x01;
constexpr std::uint8_t ILLEGAL_DATA_ADDRESS = 0x02;
constexpr std::uint8_t ILLEGAL_DATA_VALUE = 0x03;

// An exception reply is the function code with its top bit set, then the reason: function 4, which
// is not served, gives 0x84 0x01.
std::vector<std::uint8_t> exceptionOf(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

struct Connection {
    Connection(tcp::socket s, std::uint64_t n) : socket(std::move(s)), serial(n) {}
    tcp::socket socket;
    framework::DelayedCall idle;
    // Order of acceptance: the oldest connection that is not being served gives way first.
    std::uint64_t serial;
    // Its answer is being written.
    bool answering = false;
    bool closed = false;
    // Closing makes a pending read or write complete with an error, which is how the idle timer
    // and the destructor get serve() to leave its loop. The error code overload keeps a failed
    // close from throwing.
    void close() {
        closed = true;
        boost::system::error_code ec;
        socket.close(ec);
    }
    // Idle, or its request unfinished: it only holds its place. So does a client that sent a
    // further request before reading the answer being written.
    bool givesWay() {
        // A closed connection can still be in the set until its serve() removes it; it has no
        // place left to give.
        if (closed) return false;
        boost::system::error_code ec;
        return !answering || socket.available(ec) > 0;
    }
};

}  // namespace

struct ModbusTcpServer::Impl {
    Impl(framework::Loop& l, WordSource s, ModbusTcpServerOptions o) : loop(l), source(std::move(s)), options(std::move(o)) {}
    framework::Loop& loop;
    WordSource source;
    ModbusTcpServerOptions options;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t boundPort = 0;
    std::set<std::shared_ptr<Connection>> connections;
    bool closed = false;
    std::uint64_t accepted = 0;
    framework::ListenerRoom room{"ModbusTcpServer"};

    bool makeRoom() { return room.makeRoom(connections, options.maxConnections, boundPort); }

    // One timer spans a whole turn of serve(): waiting for the header, reading the PDU and writing
    // the reply share the limit. The callback holds a weak pointer, so a pending timer does not
    // keep a finished connection alive.
    void armIdle(const std::shared_ptr<Connection>& conn) {
        std::weak_ptr<Connection> weak = conn;
        conn->idle.cancel();
        conn->idle = loop.callLater(options.idleTimeout, [weak] {
            if (auto c = weak.lock()) c->close();
        });
    }
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<ModbusTcpServer::Impl> self, std::shared_ptr<Connection> conn);

asio::awaitable<void> acceptLoop(std::shared_ptr<ModbusTcpServer::Impl> self) {
    framework::AcceptBackoff backoff;
    while (!self->closed) {
        boost::system::error_code ec;
        tcp::socket socket = co_await self->acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // The server may have been destroyed during the wait; a socket accepted just then is
        // dropped.
        if (self->closed) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            if (backoff.firstOfRun())
                framework::getLogger("ModbusTcpServer")
                    ->warning("Port %s: accepting a connection failed: %s", self->boundPort, ec.message());
            co_await self->loop.sleep(backoff.failed());
            continue;
        }
        backoff.succeeded();
        if (!self->makeRoom()) {
            socket.close(ec);
            continue;
        }
        auto conn = std::make_shared<Connection>(std::move(socket), ++self->accepted);
        self->connections.insert(conn);
        asio::co_spawn(self->loop.executor(), serve(self, conn), asio::detached);
    }
}

asio::awaitable<void> serve(std::shared_ptr<ModbusTcpServer::Impl> self, std::shared_ptr<Connection> conn) {
    // The MBAP header: transaction id, protocol id and length of two bytes each, high byte first,
    // then the unit id.
    std::array<std::uint8_t, 7> header{};
    std::vector<std::uint8_t> pdu;
    for (;;) {
        self->armIdle(conn);
        boost::system::error_code ec;
        co_await asio::async_read(conn->socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || self->closed) break;
        const unsigned protocol = (unsigned(header[2]) << 8) | header[3];
        const unsigned length = (unsigned(header[4]) << 8) | header[5];
        // The length counts the unit id and the PDU.
        if (protocol != 0 || length < 2 || length > 254) break;
        // The unit id already came with the header, so a length of 6 leaves 5 PDU bytes, the size
        // of a read request.
        pdu.resize(length - 1);
        co_await asio::async_read(conn->socket, asio::buffer(pdu), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || self->closed) break;
        const auto reply = ModbusTcpServer::answer(self->source, pdu);
        // The transaction and protocol ids go back unchanged so that the client can match the
        // reply; the length is computed anew. Two registers give a PDU of 6 bytes and so a length
        // of 7.
        std::vector<std::uint8_t> frame(header.begin(), header.begin() + 4);
        const std::size_t replyLength = reply.size() + 1;
        frame.push_back(static_cast<std::uint8_t>(replyLength >> 8));
        frame.push_back(static_cast<std::uint8_t>(replyLength & 0xFF));
        frame.push_back(header[6]);
        frame.insert(frame.end(), reply.begin(), reply.end());
        // The idle limit also bounds a write to a client that does not read.
        conn->answering = true;
        co_await asio::async_write(conn->socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
        conn->answering = false;
        if (ec || self->closed) break;
    }
    conn->idle.cancel();
    conn->close();
    self->connections.erase(conn);
}

}  // namespace

std::vector<std::uint8_t> ModbusTcpServer::answer(const WordSource& source, const std::vector<std::uint8_t>& request) {
    if (request.empty()) return exceptionOf(0, ILLEGAL_FUNCTION);
    const std::uint8_t function = request[0];
    if (function != READ_HOLDING_REGISTERS) return exceptionOf(function, ILLEGAL_FUNCTION);
    if (request.size() != 5) return exceptionOf(function, ILLEGAL_DATA_VALUE);
    // For example, 03 00 64 00 02 asks for 2 registers from 100, and the reply is 03 04 followed
    // by four data bytes.
    const int address = (int(request[1]) << 8) | request[2];
    const int count = (int(request[3]) << 8) | request[4];
    // The upper limit also keeps the byte count of the reply, at most 250, within its single byte.
    if (count < 1 || count > 125) return exceptionOf(function, ILLEGAL_DATA_VALUE);
    const auto words = source ? source(address, count) : std::nullopt;
    // A source that returns a different number of words is treated as not having the registers, so
    // byte count and data agree.
    if (!words || words->size() != static_cast<std::size_t>(count)) return exceptionOf(function, ILLEGAL_DATA_ADDRESS);
    std::vector<std::uint8_t> out;
    out.reserve(2 + 2 * words->size());
    out.push_back(function);
    out.push_back(static_cast<std::uint8_t>(2 * count));
    for (const std::uint16_t word : *words) {
        out.push_back(static_cast<std::uint8_t>(word >> 8));
        out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    return out;
}

ModbusTcpServer::ModbusTcpServer(framework::Loop& loop, WordSource source, ModbusTcpServerOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(source), std::move(options))) {}

ModbusTcpServer::~ModbusTcpServer() {
    impl_->closed = true;
    if (impl_->acceptor) {
        boost::system::error_code ec;
        impl_->acceptor->close(ec);
    }
    // close() leaves the set alone and the coroutines resume later from the loop, so the set does
    // not change during this walk.
    for (const auto& conn : impl_->connections) {
        conn->idle.cancel();
        conn->close();
    }
    // The source may refer to the owner, which goes now.
    impl_->source = nullptr;
}

void ModbusTcpServer::listen() {
    if (impl_->acceptor) return;
    const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
    // Built in a local and moved into the Impl only after every step succeeded: if one throws, no
    // acceptor is set and listen() can be called again.
    tcp::acceptor acceptor(impl_->loop.io());
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Read back from the socket, because for a configured port 0 the system picks the number.
    impl_->boundPort = acceptor.local_endpoint().port();
    impl_->acceptor.emplace(std::move(acceptor));
    asio::co_spawn(impl_->loop.executor(), acceptLoop(impl_), asio::detached);
}

std::uint16_t ModbusTcpServer::port() const { return impl_->boundPort; }
std::size_t ModbusTcpServer::openConnections() const { return impl_->connections.size(); }

}  // namespace utils
