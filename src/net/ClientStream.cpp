/*
 * Runs plain TCP and TLS through one interface of coroutines, with the sockets in a shared Impl.
 * connect builds the Impl, and write and readSome then pick the TLS or the plain socket. A
 * deadline ends a stuck operation by closing the lowest socket, which makes the pending call
 * return with an error.
 */
#include "net/ClientStream.hpp"

#include "net/detail/StreamConnect.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <tuple>

namespace net {

using namespace detail;

struct ClientStream::Impl {
    explicit Impl(framework::Loop& l) : loop(l), plain(l.executor()) {}

    // The TCP socket in use: with TLS it is the one inside `tls`, and `plain` stays unused.
    tcp::socket& lowest() { return tls ? tls->next_layer() : plain; }

    framework::Loop& loop;
    // Declared before `tls`, so it is released after the TLS socket that was made from it.
    std::shared_ptr<const TlsClientContext> context;
    tcp::socket plain;
    std::optional<TlsSocket> tls;
    bool truncated = false;
};

ClientStream::ClientStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ClientStream::~ClientStream() {
    close();
}

asio::awaitable<std::unique_ptr<ClientStream>> ClientStream::connect(
    framework::Loop& loop, std::string host, std::uint16_t port,
    std::shared_ptr<const TlsClientContext> tls, double timeout) {
    auto impl = std::make_shared<Impl>(loop);
    if (tls) {
        impl->context = tls;
        impl->tls.emplace(loop.executor(), tls->context());
    }
    auto resolver = std::make_shared<tcp::resolver>(loop.executor());
    // Cancelling the resolver covers the name lookup, closing the socket covers connect and
    // handshake. The weak pointer keeps the handler from prolonging the Impl's life.
    Deadline deadline(loop, timeout, [weak = std::weak_ptr<Impl>(impl), resolver] {
        resolver->cancel();
        if (auto alive = weak.lock()) {
            boost::system::error_code ignored;
            alive->lowest().close(ignored);
        }
    });
    co_await connectTcp(impl->lowest(), host, port, deadline, resolver);
    if (impl->tls) co_await handshakeTls(*impl->tls, *impl->context, host, port, deadline);
    // Disarmed before the stream is handed out, so that the connect time-out cannot close it
    // later.
    deadline.disarm();
    co_return std::unique_ptr<ClientStream>(new ClientStream(std::move(impl)));
}

asio::awaitable<void> ClientStream::write(std::string_view data, std::optional<double> timeout) {
    // This copy keeps the sockets alive while the coroutine is suspended, even if the ClientStream
    // is destroyed meanwhile. The bytes behind `data` are not copied; the caller keeps them until
    // the write ends.
    auto impl = impl_;
    // A peer that takes nothing would hold the write for ever: past the time the socket closes.
    Deadline deadline(impl->loop, timeout, [weak = std::weak_ptr<Impl>(impl)] {
        if (auto alive = weak.lock()) {
            boost::system::error_code ignored;
            alive->lowest().close(ignored);
        }
    });
    boost::system::error_code ec;
    if (impl->tls)
        std::tie(ec, std::ignore) =
            co_await asio::async_write(*impl->tls, asio::buffer(data.data(), data.size()), kUseTuple);
    else
        std::tie(ec, std::ignore) =
            co_await asio::async_write(impl->plain, asio::buffer(data.data(), data.size()), kUseTuple);
    // Tested before `ec`: the deadline's close makes the write fail as aborted, and the caller
    // should see timed_out instead.
    if (deadline.expired()) throw boost::system::system_error(asio::error::timed_out, "write not taken in time");
    if (ec) throw boost::system::system_error(ec);
}

// `size` must be above zero, since a result of 0 means the end of the stream.
asio::awaitable<std::size_t> ClientStream::readSome(char* data, std::size_t size) {
    auto impl = impl_;
    boost::system::error_code ec;
    std::size_t n = 0;
    if (impl->tls) {
        std::tie(ec, n) = co_await impl->tls->async_read_some(asio::buffer(data, size), kUseTuple);
    } else {
        std::tie(ec, n) = co_await impl->plain.async_read_some(asio::buffer(data, size), kUseTuple);
    }
    // Noted before both kinds of end become 0 below; endedWithoutCloseNotify tells them apart
    // afterwards.
    if (ec == asio::ssl::error::stream_truncated) impl->truncated = true;
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return 0;
    if (ec) throw boost::system::system_error(ec);
    co_return n;
}

void ClientStream::close() {
    if (!impl_) return;
    boost::system::error_code ignored;
    // Closes TCP directly, with no TLS shutdown exchange to wait for. Closing again does nothing,
    // so the destructor may follow an explicit close.
    impl_->lowest().close(ignored);
}

bool ClientStream::isOpen() const {
    // Local state only: it stays true after the peer has closed, until this side closes the
    // socket.
    return impl_ && impl_->lowest().is_open();
}

bool ClientStream::endedWithoutCloseNotify() const {
    return impl_ && impl_->truncated;
}

bool ClientStream::isSecure() const {
    return impl_ && impl_->tls.has_value();
}

}  // namespace net
