/*
 * Runs a server that holds one vehicle connection at a time, over plain TCP, TLS 1.2 or an
 * in-process function pair, and passes received bytes to callbacks. The constructor takes over a
 * listening socket, startServer loads the certificates when TLS is on, and serve accepts in a
 * loop, starting a reader task per accepted connection. Outgoing bytes go into a queue on the
 * connection, which a writer task drains. The coroutines share ownership of the state behind the
 * server object, so they can resume after that object is gone and see from a flag that they must
 * stop. No lock guards this state, so calls and callbacks have to run on the loop's thread.
 */
#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include <algorithm>
#include <array>

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/util/Paths.hpp"
#include "vehiclelink/transport/SocketSetup.hpp"
#include "security/ContractCertificates.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <deque>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

struct HalvekTCPServer::Impl {
    using TlsStream = ssl::stream<tcp::socket>;
    // One vehicle connection; shared with its reader and writer.
    struct Connection {
        // The socket sits in plain until serve moves it into tls, or stays there for plain TCP. A
        // connection built from a function has neither, and close() and writeTCP tell it apart by
        // that.
        explicit Connection(tcp::socket s) : plain(std::move(s)) {}
        explicit Connection(std::function<void(std::span<const std::uint8_t>)> s) : stream(std::move(s)) {}
        std::optional<tcp::socket> plain;
        std::unique_ptr<TlsStream> tls;
        // An in-process connection: no socket, writes handed over at once.
        std::function<void(std::span<const std::uint8_t>)> stream;
        // Chunks wait here in call order; writing is true from the moment a writer task is created
        // until it has finished, so two writes never overlap on one stream.
        std::deque<Bytes> out;
        bool writing = false;
        bool open = false;  // handshake done (at once for plain TCP)
        bool closed = false;
        std::string peer;
        // Round trips: a ring of the latest samples and the time of the last write not yet
        // answered.
        std::array<double, ROUND_TRIP_SAMPLES> roundTrips{};
        // Number of valid samples; it stops growing at the ring's size, while roundTripNext keeps
        // wrapping and marks the slot to overwrite next.
        std::size_t roundTripCount = 0;
        std::size_t roundTripNext = 0;
        std::optional<double> unanswered;

        // Keeps the time of the first write since the last answer; later writes do not move it.
        // Writes at 10.0 and 10.3 followed by data at 10.5 give one sample of 0.5.
        void wrote(double now) {
            if (!unanswered) unanswered = now;
        }
        // Any incoming bytes count as the answer. Data that arrives with no write pending, such as
        // the second piece of a split reply, adds no sample.
        void received(double now) {
            if (!unanswered) return;
            roundTrips[roundTripNext] = now - *unanswered;
            roundTripNext = (roundTripNext + 1) % roundTrips.size();
            roundTripCount = std::min(roundTripCount + 1, roundTrips.size());
            unanswered.reset();
        }
        tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }
        // Can be called repeatedly. The flags change before the socket is touched, so a coroutine
        // woken by the cancelled operation finds closed set and knows the end came from this side.
        // Socket errors are dropped because the peer may already be gone.
        void close() {
            closed = true;
            open = false;
            if (!plain && !tls) return;
            boost::system::error_code ec;
            lowest().shutdown(tcp::socket::shutdown_both, ec);
            lowest().close(ec);
        }
    };

    // The two are built by one load() and replaced as a pair, so the manager's roots and the
    // served certificate come from the same read of the folder.
    struct Secure {
        std::shared_ptr<ssl::context> context;
        std::shared_ptr<security::ChargeCertificateManager> manager;
    };

    Impl(framework::Loop& l, Options o) : loop(l), options(std::move(o)), acceptor(l.executor()) {
        if (options.certificateFolder.empty())
            options.certificateFolder = framework::Paths::resolve(CERTIFICATE_FOLDER);
    }

    framework::Loop& loop;
    Options options;
    tcp::acceptor acceptor;
    std::shared_ptr<Connection> connection;
    std::optional<Secure> secure;
    // Cleared by the destructor. Coroutines test it after a wait, before they log, call back or go
    // on.
    bool alive = true;

    void log(const std::string& text) const {
        if (options.logFunction) options.logFunction(text, std::nullopt);
    }

    // A vehicle that connects again has left its old connection: that one ends as though the
    // vehicle had closed it, before any byte of the new one arrives.
    void replaceOpenConnection() {
        // The slot is emptied before the callback runs, so a callback that asks for the connection
        // status gets false. A connection that is already closed ends here without a callback.
        const auto old = std::move(connection);
        connection.reset();
        if (!old || old->closed) return;
        log("new connection replaces the open one");
        old->close();
        if (options.closedCallback) options.closedCallback();
    }

    // A secure context from the folder's files; throws std::runtime_error with the file and
    // OpenSSL's reason.
    Secure load(std::string passphrase) const {
        const auto folder = options.certificateFolder;
        // Takes the oldest queued OpenSSL error as the reason and clears the rest, so leftovers
        // cannot show up in a later failure. With an empty queue the message is just the text
        // passed in, without a colon.
        auto fail = [](const std::string& what) -> std::runtime_error {
            const unsigned long code = ERR_get_error();
            std::string reason = code ? ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "unknown" : "";
            ERR_clear_error();
            return std::runtime_error(what + (reason.empty() ? std::string() : ": " + reason));
        };
        auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
        SSL_CTX* ctx = context->native_handle();
        // Equal minimum and maximum pin the protocol to TLS 1.2; together with the single cipher
        // suite and group below, a client that offers anything else fails the handshake.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        if (SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-SHA256") != 1) throw fail("cipher suite");
        if (SSL_CTX_set1_groups_list(ctx, "P-256") != 1) throw fail("key exchange group");
        // The vehicle is not asked for a certificate during the handshake.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        const std::string chain = (folder / "seccChain.pem").string();
        if (SSL_CTX_use_certificate_chain_file(ctx, chain.c_str()) != 1) throw fail("cannot load " + chain);
        // The phrase lives only in this frame's copy, wiped after use.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, &passphrase);
        // OpenSSL calls this while it reads an encrypted key file. A phrase longer than the buffer
        // yields 0 rather than a cut-off phrase.
        SSL_CTX_set_default_passwd_cb(ctx, [](char* buf, int size, int, void* user) -> int {
            const auto* phrase = static_cast<const std::string*>(user);
            if (!phrase || phrase->size() > static_cast<std::size_t>(size)) return 0;
            std::memcpy(buf, phrase->data(), phrase->size());
            return static_cast<int>(phrase->size());
        });
        const std::string key = (folder / "seccKey.pem").string();
        const int keyLoaded = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
        // The callback data points at this function's own parameter, while the context outlives
        // the call, so both are unset before returning.
        SSL_CTX_set_default_passwd_cb(ctx, nullptr);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        OPENSSL_cleanse(passphrase.data(), passphrase.size());
        if (keyLoaded != 1) throw fail("cannot open the SECC key " + key);
        // Certificate and key come from separate files; a pair that does not belong together is
        // caught here instead of in the first handshake.
        if (SSL_CTX_check_private_key(ctx) != 1) throw fail("the SECC key does not match the SECC certificate");
        const auto v2gRoots = framework::readFile(folder / "v2gRoot.pem");
        if (!v2gRoots) throw std::runtime_error("cannot read " + (folder / "v2gRoot.pem").string());
        // Unlike v2gRoot.pem this file is optional: if it cannot be read, the manager gets an
        // empty string.
        const auto moRoots = framework::readFile(folder / "moRoot.pem");
        Secure result;
        result.context = std::move(context);
        result.manager = std::make_shared<security::ChargeCertificateManager>(*v2gRoots, moRoots.value_or(std::string()));
        return result;
    }

    static asio::awaitable<void> serve(std::shared_ptr<Impl> self) {
        framework::AcceptBackoff backoff;
        for (;;) {
            auto [ec, socket] = co_await self->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            // The destructor closes the acceptor, which completes a pending accept with
            // operation_aborted; that ends the loop instead of counting as a failed accept.
            if (!self->alive || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // Out of descriptors or a connection reset before it was taken: the next
                // vehicle must still get in.
                if (backoff.firstOfRun()) self->log("accept failed: " + ec.message());
                co_await self->loop.sleep(backoff.failed());
                // The server may have been destroyed during the sleep.
                if (!self->alive) co_return;
                continue;
            }
            backoff.succeeded();
            self->replaceOpenConnection();
            auto connection = std::make_shared<Connection>(std::move(socket));
            boost::system::error_code pec;
            // Read before the socket moves into the TLS stream. It fails if the peer has already
            // gone, and the name then stays empty.
            const auto remote = connection->plain->remote_endpoint(pec);
            connection->peer = pec ? std::string() : remote.address().to_string();
            if (self->options.enableTLS) {
                if (!self->secure) {
                    connection->close();
                    continue;
                }
                connection->tls = std::make_unique<TlsStream>(std::move(*connection->plain), *self->secure->context);
                connection->plain.reset();
            }
            // Published before the handshake, so that a newer connection, cleanUpTcpConnection or
            // the destructor can close it while the handshake is still running.
            self->connection = connection;
            self->log("connection from " + connection->peer);
            auto body = run(self, connection);
            framework::Task::create(self->loop, std::move(body), "HalvekTCPServer-connection");
        }
    }

    static asio::awaitable<void> run(std::shared_ptr<Impl> self, std::shared_ptr<Connection> c) {
        if (c->tls) {
            // A vehicle that connects but never completes the handshake is cut off here: closing
            // the socket makes the pending handshake return. The timer shares ownership of the
            // connection, so c is valid whenever it fires.
            auto deadline = self->loop.callLater(HANDSHAKE_TIMEOUT, [c] {
                if (!c->open) c->close();
            });
            auto [hec] = co_await c->tls->async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            deadline.cancel();
            // closed is tested as well because the handshake may succeed just as the deadline or a
            // replacement closes the connection. An end caused from this side is not logged as a
            // handshake failure.
            if (hec || c->closed) {
                if (self->alive && !c->closed) self->log("TLS handshake failed: " + hec.message());
                c->close();
                // By now a newer connection may hold the slot, and that one must stay.
                if (self->connection == c) self->connection.reset();
                co_return;
            }
        }
        c->open = true;
        if (self->options.openedCallback) self->options.openedCallback();
        startWriter(self, c);
        // Reads follow no message boundaries: a message may arrive in pieces or several at once,
        // so the receiver has to reassemble them. The span handed over is overwritten by the next
        // read.
        std::vector<std::uint8_t> buffer(4096);
        for (;;) {
            boost::system::error_code ec;
            std::size_t n = 0;
            if (c->tls) {
                std::tie(ec, n) = co_await c->tls->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            } else {
                std::tie(ec, n) = co_await c->plain->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            }
            if (ec || c->closed || !self->alive) break;
            c->received(self->loop.monotonic());
            if (self->options.tcpReceivedCallback)
                self->options.tcpReceivedCallback(std::span<const std::uint8_t>(buffer.data(), n));
        }
        // Taken before close(), which sets closed. If another path closed the connection first,
        // this is false, so closedCallback is not called a second time.
        const bool byPeer = self->alive && !c->closed;
        if (byPeer) self->log("connection closed by " + c->peer);
        c->close();
        if (self->connection == c) self->connection.reset();
        if (byPeer && self->options.closedCallback) self->options.closedCallback();
    }

    // Does nothing unless there is data, the connection is open and no writer exists. Setting
    // writing before the task is created keeps a second writeTCP from starting another writer
    // before the first has run.
    static void startWriter(const std::shared_ptr<Impl>& self, const std::shared_ptr<Connection>& c) {
        if (c->writing || !c->open || c->out.empty()) return;
        c->writing = true;
        auto body = write(self, c);
        framework::Task::create(self->loop, std::move(body), "HalvekTCPServer-writer");
    }

    static asio::awaitable<void> write(std::shared_ptr<Impl> self, std::shared_ptr<Connection> c) {
        while (!c->out.empty() && !c->closed) {
            // Moved into this frame so the bytes stay valid through the wait while writeTCP
            // appends to the queue.
            const Bytes chunk = std::move(c->out.front());
            c->out.pop_front();
            boost::system::error_code ec;
            if (c->tls) {
                std::tie(ec, std::ignore) = co_await asio::async_write(*c->tls, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            } else {
                std::tie(ec, std::ignore) = co_await asio::async_write(*c->plain, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            }
            if (ec) {
                // Whichever of reader and writer notices the failure first reports it; the close()
                // below makes the other one end silently. The reader then clears the connection
                // slot.
                const bool failed = self->alive && !c->closed;
                if (failed) self->log("write failed: " + ec.message());
                c->close();
                if (failed && self->options.closedCallback) self->options.closedCallback();
                break;
            }
        }
        // Nothing suspends between the loop's last check of the queue and this line, so a chunk
        // cannot be queued in between and left without a writer.
        c->writing = false;
    }
};

HalvekTCPServer::HalvekTCPServer(framework::Loop& loop, Options options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {
    // Without a socket the server can still be used through attachStream, but startServer throws.
    if (impl_->options.sock < 0) return;
    // Works on a duplicate, so the caller's descriptor stays open and remains the caller's to
    // close.
    const int own = ::fcntl(impl_->options.sock, F_DUPFD_CLOEXEC, 0);
    if (own < 0) detail::throwErrno("cannot take over the TCP socket");
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(own, reinterpret_cast<sockaddr*>(&local), &length);
    boost::system::error_code ec;
    // The acceptor must be given the protocol matching the socket's address family; whatever is
    // not IPv4 is taken as IPv6.
    impl_->acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), own, ec);
    if (ec) {
        ::close(own);
        throw boost::system::system_error(ec, "cannot take over the TCP socket");
    }
}

HalvekTCPServer::~HalvekTCPServer() {
    // Set before the closes below, so coroutines that resume because of them stop without calling
    // back into an owner that may be going away.
    impl_->alive = false;
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    if (impl_->connection) impl_->connection->close();
    impl_->connection.reset();
}

asio::awaitable<void> HalvekTCPServer::startServer(std::string seccPrivateKeyPassphrase) {
    auto self = impl_;
    if (self->options.enableTLS) {
        try {
            self->secure = self->load(std::move(seccPrivateKeyPassphrase));
        } catch (...) {
            OPENSSL_cleanse(seccPrivateKeyPassphrase.data(), seccPrivateKeyPassphrase.size());
            throw;
        }
    }
    if (!self->acceptor.is_open()) throw std::runtime_error("no listening socket on " + self->options.iface);
    self->log(std::string(self->options.enableTLS ? "TLS" : "TCP") + " server listening on port " +
              std::to_string(getPort()));
    // Does not return while the server accepts; it completes after the acceptor has been closed.
    co_await Impl::serve(self);
}

// True means the bytes were accepted, not that they have been sent; a later failure shows up
// through closedCallback. During a TLS handshake it returns false and the data is not queued.
bool HalvekTCPServer::writeTCP(std::span<const std::uint8_t> data) {
    const auto c = impl_->connection;
    if (!c || !c->open || c->closed) return false;
    // Noted before the data is handed over, because an in-process peer may answer through
    // receiveFromStream within the same call. For sockets the round trip therefore includes time
    // spent in the queue.
    c->wrote(impl_->loop.monotonic());
    if (c->stream) {
        c->stream(data);
        return true;
    }
    c->out.emplace_back(data.begin(), data.end());
    Impl::startWriter(impl_, c);
    return true;
}

std::vector<double> HalvekTCPServer::getRoundtripStatistic() const {
    std::vector<double> out;
    const auto& c = impl_->connection;
    if (!c) return out;
    out.reserve(c->roundTripCount);
    // Finds the oldest sample so the result runs from oldest to newest. In a ring of 4 with 3
    // samples and next at 3, (3 + 4 - 3) % 4 gives 0; when full with next at 1, it gives 1.
    const std::size_t first = (c->roundTripNext + c->roundTrips.size() - c->roundTripCount) % c->roundTrips.size();
    for (std::size_t i = 0; i < c->roundTripCount; ++i) out.push_back(c->roundTrips[(first + i) % c->roundTrips.size()]);
    return out;
}

std::optional<double> HalvekTCPServer::largestRoundTrip() const {
    const auto& c = impl_->connection;
    if (!c || c->roundTripCount == 0) return std::nullopt;
    // Until the ring is full the samples fill it from index 0, so the first roundTripCount entries
    // are exactly the valid ones.
    return *std::max_element(c->roundTrips.begin(), c->roundTrips.begin() + static_cast<std::ptrdiff_t>(c->roundTripCount));
}

// The connection is open at once, without handshake, reader or writer task, even when TLS is
// enabled. The owner feeds incoming bytes through receiveFromStream and ends it with detachStream.
void HalvekTCPServer::attachStream(std::function<void(std::span<const std::uint8_t>)> write, std::string peer) {
    impl_->replaceOpenConnection();
    auto c = std::make_shared<Impl::Connection>(std::move(write));
    c->peer = std::move(peer);
    c->open = true;
    impl_->connection = std::move(c);
    if (impl_->options.openedCallback) impl_->options.openedCallback();
}

void HalvekTCPServer::receiveFromStream(std::span<const std::uint8_t> data) {
    // A copy of the pointer, so the connection outlives a callback that drops or replaces it.
    // Bytes are ignored if a socket connection has taken the slot.
    const auto c = impl_->connection;
    if (!c || !c->stream || c->closed) return;
    c->received(impl_->loop.monotonic());
    if (impl_->options.tcpReceivedCallback) impl_->options.tcpReceivedCallback(data);
}

void HalvekTCPServer::detachStream() {
    const auto c = impl_->connection;
    if (!c || !c->stream) return;
    impl_->log("connection closed by " + c->peer);
    c->close();
    // Cleared before the callback, so a stream attached from within closedCallback is kept.
    impl_->connection.reset();
    if (impl_->options.closedCallback) impl_->options.closedCallback();
}

bool HalvekTCPServer::getConnectionStatus() const {
    return impl_->connection && impl_->connection->open && !impl_->connection->closed;
}

// Already gives the name during the TLS handshake, while getConnectionStatus is still false.
std::string HalvekTCPServer::getPeerName() const { return impl_->connection ? impl_->connection->peer : std::string(); }

// Ends the connection without closedCallback: the reader finds closed set and stays silent too.
// The acceptor keeps listening.
void HalvekTCPServer::cleanUpTcpConnection() {
    if (impl_->connection) impl_->connection->close();
    impl_->connection.reset();
}

// Returns 0 when there is no listening socket or its address cannot be read.
std::uint16_t HalvekTCPServer::getPort() const {
    boost::system::error_code ec;
    if (!impl_->acceptor.is_open()) return 0;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool HalvekTCPServer::tls() const { return impl_->options.enableTLS; }

asio::awaitable<std::optional<std::string>> HalvekTCPServer::reloadCertificates(std::string seccPrivateKeyPassphrase) {
    auto self = impl_;
    try {
        // Assigned only once load() has succeeded, so after a failure the previous certificates
        // stay in use. Connections already made keep their old context, as OpenSSL counts
        // references to it.
        self->secure = self->load(std::move(seccPrivateKeyPassphrase));
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    co_return std::nullopt;
}

// Null until a load has succeeded. A caller that keeps the pointer across a reload goes on holding
// the earlier manager.
asio::awaitable<std::shared_ptr<security::ChargeCertificateManager>> HalvekTCPServer::getCertificateManager() {
    co_return impl_->secure ? impl_->secure->manager : nullptr;
}

}  // namespace vehiclelink
