/*
 * Moves whole HomePlug Ethernet frames between a packet socket and a callback on the loop. The
 * constructor duplicates the caller's descriptor and starts a reader task, which waits for
 * readability, drains the socket and hands each incoming frame on; sending goes straight to the
 * same descriptor. Reader and object share an Impl, and fd below zero is the sign for both that
 * the socket is closed.
 */
#include "vehiclelink/transport/HomePlugSocket.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "vehiclelink/transport/SocketSetup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vehiclelink {

namespace asio = boost::asio;

int HomePlugSocket::createSocket(const std::string& interface) {
    const unsigned index = detail::interfaceIndex(interface);
    // The protocol argument is in network byte order, and it makes the kernel deliver frames of
    // this EtherType only.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_HOMEPLUG));
    if (fd < 0) detail::throwErrno("cannot create the HomePlug socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETHERTYPE_HOMEPLUG);
    // Binding by index ties the socket to one interface; without it frames of every interface
    // would arrive.
    address.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        detail::closeAndThrow(fd, "cannot bind the HomePlug socket to " + interface);
    }
    return fd;
}

// Shared with the reader task, which may unwind after the socket object is gone.
struct HomePlugSocket::Impl {
    explicit Impl(framework::Loop& l) : loop(l), descriptor(l.executor()) {}
    framework::Loop& loop;
    asio::posix::stream_descriptor descriptor;
    // The same descriptor number that `descriptor` owns and closes, kept for the direct recvfrom
    // and send calls; -1 when there is none.
    int fd = -1;
    ReceiveCallback onFrame;
    framework::TaskPtr reader;

    // Takes the Impl by shared pointer so that it outlives the HomePlugSocket until the coroutine
    // has unwound.
    static asio::awaitable<void> read(std::shared_ptr<Impl> self) {
        std::vector<std::uint8_t> buffer(MAX_FRAME);
        for (;;) {
            auto [ec] = co_await self->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                             asio::as_tuple(asio::use_awaitable));
            if (ec || self->fd < 0) co_return;
            // One wake-up may stand for several frames, so the socket is read until it is empty.
            // MSG_DONTWAIT makes the last recvfrom fail instead of blocking the loop, and the
            // break leads back to the wait.
            for (;;) {
                sockaddr_storage from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(self->fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                // A packet socket also sees the frames this host sends; they are skipped here.
                // Other socket types lack this mark and pass.
                if (from.ss_family == AF_PACKET &&
                    reinterpret_cast<const sockaddr_ll*>(&from)->sll_pkttype == PACKET_OUTGOING)
                    continue;
                if (self->onFrame) self->onFrame(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
                // The callback may have closed the socket; the destructor's fd of -1 ends the
                // reader before another read.
                if (self->fd < 0) co_return;
            }
        }
    }
};

HomePlugSocket::HomePlugSocket(framework::Loop& loop, int fd, ReceiveCallback onFrame)
    : impl_(std::make_shared<Impl>(loop)) {
    impl_->onFrame = std::move(onFrame);
    if (fd < 0) return;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) detail::throwErrno("cannot take over the HomePlug socket");
    impl_->fd = own;
    // The descriptor must be assigned before the reader starts, since the reader waits on it.
    impl_->descriptor.assign(own);
    auto body = Impl::read(impl_);
    impl_->reader = framework::Task::create(loop, std::move(body), "HomePlugSocket-reader");
}

HomePlugSocket::~HomePlugSocket() {
    // Cleared first, so no frame reaches the former owner while the reader unwinds.
    impl_->onFrame = nullptr;
    if (impl_->reader) impl_->reader->cancel();
    boost::system::error_code ec;
    impl_->descriptor.close(ec);
    impl_->fd = -1;
}

// Owns its frame, as the coroutine runs only once it is awaited; the HomePlugSocket must still
// exist then.
asio::awaitable<void> HomePlugSocket::sendAsync(Frame frame) {
    sendBlocking(frame);
    co_return;
}

// An empty frame or a closed socket gives false. A send interrupted by a signal is repeated, and a
// short send counts as failure.
bool HomePlugSocket::sendBlocking(std::span<const std::uint8_t> frame) {
    if (impl_->fd < 0 || frame.empty()) return false;
    for (;;) {
        const ssize_t n = ::send(impl_->fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(frame.size());
    }
}

}  // namespace vehiclelink
