#pragma once
// A TLS client context ready for connections to one server: the OpenSSL context (trust, peer
// and host name verification, protocol versions, ciphers) and the name to send in the server
// name indication. Built by the TLS context managers; handed to the TLS and secure WebSocket
// connect operations, which keep it for as long as their connection lives.

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}
struct ssl_st;

namespace net {

class TlsClientContext {
  public:
    // `serverName` goes into the server name indication; empty sends none (IP address hosts).
    TlsClientContext(std::unique_ptr<boost::asio::ssl::context> context, std::string serverName);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    boost::asio::ssl::context& context() const { return *context_; }
    const std::string& serverName() const { return serverName_; }

    // Prepares one connection's TLS object before its handshake (server name indication).
    void prepare(ssl_st* ssl) const;

    // The name to send in the server name indication for `host`: the host itself, or empty for
    // an IPv4 or IPv6 address literal (which must not be sent).
    static std::string serverNameFor(const std::string& host);

  private:
    std::unique_ptr<boost::asio::ssl::context> context_;
    std::string serverName_;
};

}  // namespace net
