#pragma once
// The TCP side of a plug's vehicle link (plain V2G or TLS); the vehicle connects to the port the
// SECC discovery response names.

#include <cstdint>
#include <string>

namespace vehiclelink {

class HalvekTCPServer {
public:
    // A listening IPv6 stream socket on a free port, bound to `interface`, close-on-exec. The
    // caller owns the descriptor. Throws std::system_error when it cannot be made.
    static int createSocket(const std::string& interface);
    // The port a socket of createSocket listens on.
    static std::uint16_t port(int fd);
};

}  // namespace vehiclelink
