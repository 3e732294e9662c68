#pragma once
// Connect steps shared by the TCP, TLS and WebSocket clients: name resolution, TCP connect and
// TLS handshake under one deadline that runs on the Loop's clock. Asio-heavy: include from .cpp
// files only.

#include "framework/async/Loop.hpp"
#include "net/ConnectError.hpp"
#include "net/TlsClientContext.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket>;
inline constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Runs `onExpiry` once when `seconds` have passed on the loop's clock, unless the deadline was
// destroyed (or disarmed) first. A deadline of none never expires.
class Deadline {
public:
    Deadline(framework::Loop& loop, std::optional<double> seconds, std::function<void()> onExpiry)
        : state_(std::make_shared<State>()) {
        if (!seconds) return;
        call_ = loop.callLater(*seconds > 0 ? *seconds : 0.0,
                               [state = state_, fn = std::move(onExpiry)] {
                                   state->expired = true;
                                   if (fn) fn();
                               });
    }
    ~Deadline() { call_.cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return state_->expired; }
    void disarm() { call_.cancel(); }

private:
    struct State {
        bool expired = false;
    };
    std::shared_ptr<State> state_;
    framework::DelayedCall call_;
};

inline std::string endpointText(const std::string& host, std::uint16_t port) {
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

// Resolves `host` and connects `socket` to the first address that accepts. ConnectError on
// failure, also when `deadline` expired meanwhile (its expiry must close the socket).
inline asio::awaitable<void> connectTcp(tcp::socket& socket, const std::string& host,
                                        std::uint16_t port, const Deadline& deadline,
                                        std::shared_ptr<tcp::resolver> resolver) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // An address needs no lookup (nor the resolver's thread).
    boost::system::error_code notAddress;
    const asio::ip::address address = asio::ip::make_address(bare, notAddress);
    if (!notAddress) {
        boost::system::error_code ignored;
        socket.close(ignored);
        auto [cec] = co_await socket.async_connect(tcp::endpoint(address, port), kUseTuple);
        if (deadline.expired())
            throw ConnectError("connecting to " + endpointText(host, port) + " timed out");
        if (cec)
            throw ConnectError("cannot connect to " + endpointText(host, port) + ": " + cec.message());
        socket.set_option(tcp::no_delay(true));
        co_return;
    }
    auto [rec, results] = co_await resolver->async_resolve(bare, std::to_string(port), kUseTuple);
    if (deadline.expired())
        throw ConnectError("connecting to " + endpointText(host, port) + " timed out");
    if (rec)
        throw ConnectError("cannot resolve " + host + ": " + rec.message());
    auto [cec, endpoint] = co_await asio::async_connect(socket, results, kUseTuple);
    if (deadline.expired())
        throw ConnectError("connecting to " + endpointText(host, port) + " timed out");
    if (cec)
        throw ConnectError("cannot connect to " + endpointText(host, port) + ": " + cec.message());
    socket.set_option(tcp::no_delay(true));
}

// The reason of a failed TLS handshake: the certificate check's verdict when the peer was
// refused, else the TLS library's error text.
inline std::string tlsFailureText(SSL* ssl, const boost::system::error_code& ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return std::string("certificate verify failed: ") +
               X509_verify_cert_error_string(verify);
    std::string text = ec.message();
    if (ec.category() == asio::error::get_ssl_category()) {
        char buffer[256];
        ERR_error_string_n(static_cast<unsigned long>(ec.value()), buffer, sizeof(buffer));
        text = buffer;
    }
    return text;
}

// TLS client handshake on a connected stream with `tls`'s settings.
inline asio::awaitable<void> handshakeTls(TlsSocket& stream, const TlsClientContext& tls,
                                          const std::string& host, std::uint16_t port,
                                          const Deadline& deadline) {
    tls.prepare(stream.native_handle());
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kUseTuple);
    if (deadline.expired())
        throw ConnectError("TLS handshake with " + endpointText(host, port) + " timed out");
    if (ec)
        throw ConnectError("TLS handshake with " + endpointText(host, port) +
                           " failed: " + tlsFailureText(stream.native_handle(), ec));
}

}  // namespace net::detail
