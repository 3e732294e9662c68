#pragma once
// Reconnecting TCP (or TLS) connection to a Graylog server for GELF messages. Each connection
// gets a new TCPGelfProtocol, handed to `callback` so its owner can pass the buffered messages
// on; the connection writes what the instance buffers until the connection fails, then the
// factory waits its back-off and connects again.
//
// enableConnectionReset: the back-off starts again from its initial delay once a connection is
// made; without it the delay keeps growing with every lost connection up to maxDelay.

#include "net/ReconnectDelay.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace framework {
class Loop;
}
namespace net {
class TlsClientContext;
}

namespace utils {

class TCPGelfProtocol;

struct TCPGraylogFactoryOptions {
    std::function<void(std::shared_ptr<TCPGelfProtocol>)> callback = {};
    bool enableConnectionReset = false;
    // A frame the server has not taken by then (s) ends the connection: a server that accepts
    // and never reads would hold the link for ever while it counts as connected.
    double writeTimeout = 10.0;
};

class TCPGraylogFactory {
  public:
    TCPGraylogFactory(framework::Loop& loop, TCPGraylogFactoryOptions options);
    // Stops connecting and closes the connection.
    ~TCPGraylogFactory();
    TCPGraylogFactory(const TCPGraylogFactory&) = delete;
    TCPGraylogFactory& operator=(const TCPGraylogFactory&) = delete;

    // Start connecting (and reconnecting) in the background; once only.
    void connectTCP(std::string host, std::uint16_t port);
    void connectSSL(std::string host, std::uint16_t port,
                    std::shared_ptr<const net::TlsClientContext> context);

    bool enableConnectionReset() const;
    bool isConnected() const;
    // Connections made so far (diagnostics and tests).
    unsigned connectionsMade() const;
    // Back-off between attempts; change before connecting.
    net::ReconnectDelay& delay();

    struct Core;

  private:
    void start(std::string host, std::uint16_t port,
               std::shared_ptr<const net::TlsClientContext> context);
    std::shared_ptr<Core> core_;
};

}  // namespace utils
