#pragma once
// Test helpers around TLS peers: an `openssl s_server` started on 127.0.0.1, and a client
// handshake with a given context on a real loop, bounded in time.

#include "security/support/ChildProcess.hpp"

#include <memory>
#include <string>
#include <vector>

namespace net {
class TlsClientContext;
}

namespace security::testing {

// `openssl s_server` on 127.0.0.1:<port> with the certificate and key and extra options; started
// by the constructor, killed by the destructor.
class OpensslServer {
  public:
    OpensslServer(const std::string& certFile, const std::string& keyFile,
                  std::vector<std::string> extraArgs = {});
    unsigned short port() const { return port_; }
    ChildProcess& process() { return *process_; }

  private:
    unsigned short port_;
    std::unique_ptr<ChildProcess> process_;
};

// Connects to host:port with `context` and completes the TLS handshake; "" on success, else the
// error text.
std::string tlsHandshake(const std::string& host, unsigned short port,
                         std::shared_ptr<const net::TlsClientContext> context);

}  // namespace security::testing
