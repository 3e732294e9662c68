/*
 * Receives discovery datagrams on one UDP socket and answers the sender of the latest one. The
 * constructor takes a duplicate of the caller's descriptor, startServer loops over incoming
 * datagrams, and each accepted one first sets the peer and then goes to the callback, so write can
 * answer from inside it. The state lives in an Impl shared with the running coroutine, because
 * that coroutine may resume after the server object has been destroyed.
 */
#include "vehiclelink/transport/HalvekUDPServer.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AcceptBackoff.hpp"
#include "vehiclelink/transport/SocketSetup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

namespace asio = boost::asio;
using asio::ip::udp;

int HalvekUDPServer::createSocket(const std::string& interface) {
    // Looked up before a socket exists, so an unknown interface leaves no descriptor to close.
    const unsigned index = detail::interfaceIndex(interface);
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) detail::throwErrno("cannot create the UDP socket");
    // On failure this closes fd itself and throws, so no cleanup is needed here.
    detail::bindToDevice(fd, interface);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(SDP_PORT);
    // Requests arrive at a multicast address, so the socket is not bound to one local address;
    // bindToDevice above limits it to the interface.
    address.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        detail::closeAndThrow(fd, "cannot bind the UDP socket on " + interface);
    }
    ipv6_mreq group{};
    ::inet_pton(AF_INET6, "ff02::1", &group.ipv6mr_multiaddr);
    // ff02::1 exists on every link, so the index decides on which interface the group is joined.
    group.ipv6mr_interface = index;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        detail::closeAndThrow(fd, "cannot join the all-nodes group on " + interface);
    }
    return fd;
}

// Shared by the server object and the startServer coroutine; whichever ends last frees it.
struct HalvekUDPServer::Impl {
    Impl(framework::Loop& l, Options o) : loop(l), options(std::move(o)), socket(l.executor()) {}
    framework::Loop& loop;
    Options options;
    udp::socket socket;
    std::optional<udp::endpoint> peer;
    bool ignore = false;
    bool alive = true;

    void log(const std::string& text, std::optional<std::span<const std::uint8_t>> data = std::nullopt) const {
        if (options.logFunction) options.logFunction(text, data);
    }
};

HalvekUDPServer::HalvekUDPServer(framework::Loop& loop, Options options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {
    // Without a descriptor the socket stays closed: startServer logs and ends, and write returns
    // false.
    if (impl_->options.sock < 0) return;
    const int own = ::fcntl(impl_->options.sock, F_DUPFD_CLOEXEC, 0);
    if (own < 0) detail::throwErrno("cannot take over the UDP socket");
    // The socket's own address family selects the protocol for assign, so an IPv4 socket can be
    // handed over as well as an IPv6 one.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(own, reinterpret_cast<sockaddr*>(&local), &length);
    boost::system::error_code ec;
    impl_->socket.assign(local.ss_family == AF_INET ? udp::v4() : udp::v6(), own, ec);
    // A failed assign has not taken ownership of the duplicate, so it is closed by hand.
    if (ec) {
        ::close(own);
        throw boost::system::system_error(ec, "cannot take over the UDP socket");
    }
}

HalvekUDPServer::~HalvekUDPServer() {
    // Set before the close: a receive that had already completed resumes without operation_aborted
    // and would otherwise go on to call the callback.
    impl_->alive = false;
    boost::system::error_code ec;
    impl_->socket.close(ec);
}

asio::awaitable<void> HalvekUDPServer::startServer() {
    // Keeps the state alive across each co_await, even when the server is destroyed meanwhile.
    auto self = impl_;
    if (!self->socket.is_open()) {
        self->log("no UDP socket on " + self->options.iface + ": not serving");
        co_return;
    }
    self->log("serving SECC discovery on " + self->options.iface + " port " +
              std::to_string(self->socket.local_endpoint().port()));
    std::vector<std::uint8_t> buffer(2048);
    framework::AcceptBackoff backoff;
    for (;;) {
        udp::endpoint from;
        auto [ec, n] = co_await self->socket.async_receive_from(asio::buffer(buffer), from,
                                                                asio::as_tuple(asio::use_awaitable));
        if (!self->alive || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // An error reported for an earlier answer (the peer's port closed) or a passing
            // shortage: the next vehicle must still be answered.
            if (backoff.firstOfRun()) self->log("receive failed: " + ec.message());
            // The pause keeps a lasting error from turning the loop into a busy spin. The server
            // may be destroyed during it, hence the second look at alive.
            co_await self->loop.sleep(backoff.failed());
            if (!self->alive) co_return;
            continue;
        }
        backoff.succeeded();
        // Dropped before the peer is updated, so a later write still goes to the last accepted
        // sender.
        if (self->ignore) continue;
        self->peer = from;
        // The span points into the buffer that the next receive overwrites; a callback that needs
        // the bytes later must copy them.
        if (self->options.udpReceivedCallback)
            self->options.udpReceivedCallback(std::span<const std::uint8_t>(buffer.data(), n));
    }
}

bool HalvekUDPServer::write(std::span<const std::uint8_t> payload) {
    if (!impl_->peer || !impl_->socket.is_open()) {
        impl_->log("no peer for the answer");
        return false;
    }
    boost::system::error_code ec;
    impl_->socket.send_to(asio::buffer(payload.data(), payload.size()), *impl_->peer, 0, ec);
    if (ec) {
        impl_->log("send failed: " + ec.message());
        return false;
    }
    return true;
}

void HalvekUDPServer::ignoreSDPRequest(bool ignore) { impl_->ignore = ignore; }
bool HalvekUDPServer::ignoringSDPRequests() const { return impl_->ignore; }

}  // namespace vehiclelink
