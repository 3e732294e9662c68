#pragma once
// A central system that never answers: listening sockets on 127.0.0.1 and, where the machine
// has it, ::1 (one port, so "localhost" reaches it in either family) that accept no
// connection. The kernel completes the client's TCP connect into the backlog, and the opening
// handshake then waits for a reply that never comes, bounded only by the link's time-outs on
// the test's virtual clock. Nothing the link does depends on how fast the kernel answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ocpp::testing {

class SilentPeer {
  public:
    SilentPeer() {
        // The IPv4 port may be taken on ::1 by someone else; then take another.
        for (int attempt = 0; attempt < 20; ++attempt) {
            v4_ = listenOn(AF_INET, 0);
            port_ = boundPort(v4_);
            const int v6 = listenOn(AF_INET6, port_);
            if (v6 >= 0 || v6 == kNoIpv6) {
                v6_ = v6;
                return;
            }
            ::close(v4_);
        }
        throw std::runtime_error("silent peer: no port free on both loopback addresses");
    }
    ~SilentPeer() {
        ::close(v4_);
        if (v6_ >= 0) ::close(v6_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    static constexpr int kInUse = -1;
    static constexpr int kNoIpv6 = -2;

    // A listening socket on the loopback address of `family`; for IPv6, kInUse when the port is
    // taken and kNoIpv6 when the machine has no ::1.
    static int listenOn(int family, std::uint16_t port) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (family == AF_INET6) return kNoIpv6;
            fail("socket");
        }
        int bound = -1;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } else {
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        if (bound != 0) {
            const int error = errno;
            ::close(fd);
            if (family == AF_INET6) return error == EADDRINUSE ? kInUse : kNoIpv6;
            errno = error;
            fail("bind");
        }
        if (::listen(fd, 16) != 0) {
            ::close(fd);
            fail("listen");
        }
        return fd;
    }
    static std::uint16_t boundPort(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail("getsockname");
        return ntohs(address.sin_port);
    }
    [[noreturn]] static void fail(const char* what) {
        throw std::runtime_error(std::string("silent peer: ") + what + ": " +
                                 std::strerror(errno));
    }

    int v4_ = -1;
    int v6_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ocpp::testing
