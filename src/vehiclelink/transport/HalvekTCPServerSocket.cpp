// The listening socket of a vehicle's TCP server, made where the launcher hands the sockets
// over (kept apart from the server, so that making it needs no TLS library).
#include "vehiclelink/transport/HalvekTCPServer.hpp"
#include "vehiclelink/transport/SocketSetup.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <optional>

namespace vehiclelink {

namespace {

// The first IPv6 link-local address of the interface.
std::optional<sockaddr_in6> linkLocalAddress(const std::string& interface) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<sockaddr_in6> found;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || interface != a->ifa_name)
            continue;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) found = *in6;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

int HalvekTCPServer::createSocket(const std::string& interface) {
    const unsigned index = detail::interfaceIndex(interface);
    auto address = linkLocalAddress(interface);
    if (!address) {
        errno = EADDRNOTAVAIL;
        detail::throwErrno("no link-local address on " + interface);
    }
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) detail::throwErrno("cannot create the TCP socket");
    detail::bindToDevice(fd, interface);
    // The address may still be tentative (duplicate address detection after the link came up).
    const int on = 1;
    ::setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on);
    address->sin6_port = 0;
    address->sin6_scope_id = index;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd, 4) != 0) {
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
