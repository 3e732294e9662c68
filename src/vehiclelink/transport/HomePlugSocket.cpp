#include "vehiclelink/transport/HomePlugSocket.hpp"

#include "vehiclelink/transport/SocketSetup.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

int HomePlugSocket::createSocket(const std::string& interface) {
    const unsigned index = detail::interfaceIndex(interface);
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_HOMEPLUG));
    if (fd < 0) detail::throwErrno("cannot create the HomePlug socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETHERTYPE_HOMEPLUG);
    address.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        detail::closeAndThrow(fd, "cannot bind the HomePlug socket to " + interface);
    }
    return fd;
}

}  // namespace vehiclelink
