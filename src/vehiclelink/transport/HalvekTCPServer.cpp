#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include "vehiclelink/transport/SocketSetup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

int HalvekTCPServer::createSocket(const std::string& interface) {
    detail::interfaceIndex(interface);
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) detail::throwErrno("cannot create the TCP socket");
    detail::bindToDevice(fd, interface);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = 0;
    address.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        detail::closeAndThrow(fd, "cannot listen on " + interface);
    }
    return fd;
}

std::uint16_t HalvekTCPServer::port(int fd) {
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin6_port);
}

}  // namespace vehiclelink
