#pragma once
// Plain text datagrams to a log server over UDP: one datagram per text. The socket is bound to
// a local port when the protocol starts listening; a host name is resolved once, then.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace framework {
class Loop;
}

namespace utils {

class UDPPlainTextProtocol {
  public:
    UDPPlainTextProtocol(framework::Loop& reactor, std::string server, std::uint16_t port);
    ~UDPPlainTextProtocol();
    UDPPlainTextProtocol(const UDPPlainTextProtocol&) = delete;
    UDPPlainTextProtocol& operator=(const UDPPlainTextProtocol&) = delete;

    // Opens the socket on `localPort` (0: any free port) and resolves the server.
    void listenUDP(std::uint16_t localPort = 0);
    // Sends one datagram. Throws boost::system::system_error when the socket refuses it, and
    // std::runtime_error while the server's address is not known (not resolved, or stopped).
    void send_to_graylog(std::string_view text);
    // Closes the socket; later sends fail.
    void stopProtocol();

    // The bound local port; 0 before listenUDP.
    std::uint16_t localPort() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace utils
