#pragma once
// A client byte stream over TCP, or over TCP with TLS: connect with a time-out on the Loop's
// clock, write, read, close. Used by the log clients and by tests of the TLS contexts.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <string_view>

namespace framework {
class Loop;
}

namespace net {

class TlsClientContext;

class ClientStream {
  public:
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // Connects to `host`:`port`, with a TLS handshake when `tls` is set (the peer is verified as
    // the context says). ConnectError when it fails or takes longer than `timeout` seconds.
    static boost::asio::awaitable<std::unique_ptr<ClientStream>> connect(
        framework::Loop& loop, std::string host, std::uint16_t port,
        std::shared_ptr<const TlsClientContext> tls, double timeout);

    // Writes all of `data`; boost::system::system_error when the connection fails.
    // Writes all of `data`; throws when the connection fails, or (with a timeout, s) when the
    // peer has not taken it all in time, which closes the connection.
    boost::asio::awaitable<void> write(std::string_view data, std::optional<double> timeout = std::nullopt);
    // Reads what is available (at least one byte); 0 once the peer has closed.
    boost::asio::awaitable<std::size_t> readSome(char* data, std::size_t size);
    // The peer's TLS stream ended (readSome gave 0) without its close_notify: what came last
    // may be cut.
    bool endedWithoutCloseNotify() const;
    // Closes the connection at once; pending operations end with an error.
    void close();
    bool isOpen() const;
    bool isSecure() const;

  private:
    struct Impl;
    explicit ClientStream(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace net
