#pragma once
// A CCS plug record's vehicle-link sockets made on loopback: UDP and TCP listeners on [::1] and
// the HomePlug socket as one end of a packet socketpair whose other end is the "wire". Free of
// the test framework, so benchmarks use it too.

#include "domain/PelkPlugData.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vltest {

inline int loopbackSocket(int type) {
    const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("bind [::1]");
    }
    if (type == SOCK_STREAM && ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    return fd;
}

inline std::uint16_t localPort(int fd) {
    sockaddr_in6 a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin6_port);
}

// Gives `plug` its sockets on `interface`; returns the vehicle's end of the HomePlug link, which
// the caller closes.
inline int attachLoopbackSockets(domain::PelkPlugData& plug, const std::string& interface, bool tcp = true) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    plug.qcaInterface = interface;
    plug.hpgpSocket = std::make_shared<domain::SocketHandle>(pair[0]);
    plug.udpSocket = std::make_shared<domain::SocketHandle>(loopbackSocket(SOCK_DGRAM));
    if (tcp) plug.tcpSocket = std::make_shared<domain::SocketHandle>(loopbackSocket(SOCK_STREAM));
    plug.tlsSocket = std::make_shared<domain::SocketHandle>(loopbackSocket(SOCK_STREAM));
    return pair[1];
}

}  // namespace vltest
