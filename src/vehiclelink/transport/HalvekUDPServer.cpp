#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include "vehiclelink/transport/SocketSetup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

int HalvekUDPServer::createSocket(const std::string& interface) {
    const unsigned index = detail::interfaceIndex(interface);
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) detail::throwErrno("cannot create the UDP socket");
    detail::bindToDevice(fd, interface);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(SDP_PORT);
    address.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        detail::closeAndThrow(fd, "cannot bind the UDP socket on " + interface);
    }
    ipv6_mreq group{};
    ::inet_pton(AF_INET6, "ff02::1", &group.ipv6mr_multiaddr);
    group.ipv6mr_interface = index;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        detail::closeAndThrow(fd, "cannot join the all-nodes group on " + interface);
    }
    return fd;
}

}  // namespace vehiclelink
