/*
 * Runs CAN traffic over two kernel sockets: the broadcast manager for cyclic sending and
 * content-filtered listening, and a raw socket opened on first need. Each socket has a chain of
 * asynchronous reads on the loop, in which a handler processes one message and starts the next
 * read. Incoming messages are matched to listeners by identifier on the first socket and by filter
 * on the second. The read handlers hold weak pointers, so a completion that arrives after the
 * channel is destroyed finds nothing and returns. The listener tables have no lock, so calls
 * belong on the loop's thread.
 */
#include "hal/can/BcmSocketCan.hpp"

#include "hal/can/BcmMessages.hpp"
#include "hal/can/CanListenerDispatch.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <linux/can.h>
#include <linux/can/bcm.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

namespace hal {

struct BcmSocketCan::Impl : std::enable_shared_from_this<Impl> {
    struct Listener {
        CanListenerId id;
        std::shared_ptr<detail::CanListenerDispatch> dispatch;
        bool extended;
    };

    explicit Impl(framework::Loop& l) : loop(l), descriptor(l.io()) {}

    // One write() carries one whole message, so a short write cannot be continued with the rest
    // and counts as an error.
    void write(const std::vector<std::uint8_t>& message) {
        const auto n = ::write(descriptor.native_handle(), message.data(), message.size());
        if (n < 0) throw std::system_error(errno, std::generic_category(), "CAN broadcast manager write");
        if (static_cast<std::size_t>(n) != message.size())
            throw std::runtime_error("CAN broadcast manager: short write");
    }

    // One read is pending at a time, because handle() parses the shared `buffer` in place and the
    // next read overwrites it. The pointer is weak so that a pending read does not keep the Impl
    // alive.
    void readNext() {
        descriptor.async_read_some(
            boost::asio::buffer(buffer), [weak = weak_from_this()](const boost::system::error_code& ec,
                                                                     std::size_t n) {
                const auto self = weak.lock();
                if (!self || ec == boost::asio::error::operation_aborted) return;
                // Any other error is logged once and ends the chain, as no new read is started.
                if (ec) {
                    framework::getLogger("SocketCan")->error("CAN read failed: " + ec.message());
                    return;
                }
                self->handle(n);
                self->readNext();
            });
    }

    void handle(std::size_t n) {
        bcm::Message m;
        try {
            m = bcm::parse(buffer.data(), n);
        } catch (const std::exception& e) {
            framework::getLogger("SocketCan")->error(std::string("CAN: ") + e.what());
            return;
        }
        // Reports already queued in the socket can still arrive after removeListener(); they find
        // no entry and are dropped.
        const auto it = listeners.find(frameKey(m.canId, m.extended));
        if (it == listeners.end()) return;
        const auto dispatch = it->second.dispatch;  // alive while its callbacks run
        if (m.opcode == bcm::opcodeRxTimeout()) {
            dispatch->timedOut();
        } else if (m.opcode == bcm::opcodeRxChanged()) {
            for (const auto& f : m.frames) dispatch->frameReceived(f);
        }
    }

    framework::Loop& loop;
    boost::asio::posix::stream_descriptor descriptor;
    // Room for the head and four frames. A longer message would be cut off by the read and then
    // refused by parse() as truncated.
    std::array<std::uint8_t, sizeof(bcm_msg_head) + 4 * sizeof(can_frame)> buffer{};
    // The key includes the extended flag, so the 11-bit 0x100 and the 29-bit 0x100 can each have a
    // listener.
    std::map<std::uint32_t, Listener> listeners;  // by frame key
    // stopPeriodicSend() gets a bare identifier, while TX_DELETE needs to know its kind; this map
    // remembers it.
    std::map<std::uint32_t, bool> periodic;       // 29-bit id -> extended
    // Shared by filtered and raw listeners, so an id is unique across both.
    CanListenerId nextId = 1;
    int ifindex = 0;
};

// The CAN_RAW socket: one kernel filter per raw listener, frames handed to every matching one.
struct BcmSocketCan::Raw : std::enable_shared_from_this<Raw> {
    struct Listener {
        CanListenerId id;
        CanRawFilter filter;
        CanFrameCallback callback;
        // Set on removal, because handle() may still reach the listener through its copy of the
        // list.
        bool removed = false;
    };

    Raw(framework::Loop& loop, int ifindex) : descriptor(loop.io()) {
        const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "CAN raw socket");
        sockaddr_can addr{};
        addr.can_family = AF_CAN;
        addr.can_ifindex = ifindex;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
            // close() may overwrite errno, so it is saved first. The descriptor does not own `fd`
            // yet, hence the close by hand.
            const int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "CAN raw bind");
        }
        descriptor.assign(fd);
        applyFilters();  // nothing is received before the first listener
    }

    // Hands the kernel the complete list, since setting this option replaces the earlier filters.
    // An empty list makes the raw socket receive nothing, though it can still send.
    void applyFilters() {
        std::vector<can_filter> filters;
        filters.reserve(listeners.size());
        for (const auto& l : listeners) {
            const canid_t kind = l->filter.extended ? CAN_EFF_FLAG : 0;
            const canid_t bits = l->filter.extended ? CAN_EFF_MASK : CAN_SFF_MASK;
            // The kernel accepts a frame when its identifier and `can_id` agree in the mask bits:
            // 0x123 with mask 0x7F0 takes 0x120 to 0x12F. Adding both flags to the mask keeps
            // frames of the other identifier length out, and remote frames as well.
            filters.push_back({.can_id = (l->filter.canId & bits) | kind,
                               .can_mask = (l->filter.mask & bits) | CAN_EFF_FLAG | CAN_RTR_FLAG});
        }
        const auto size = static_cast<socklen_t>(filters.size() * sizeof(can_filter));
        if (::setsockopt(descriptor.native_handle(), SOL_CAN_RAW, CAN_RAW_FILTER,
                         filters.empty() ? nullptr : filters.data(), size) < 0)
            throw std::system_error(errno, std::generic_category(), "CAN raw filter");
    }

    void readNext() {
        descriptor.async_read_some(
            boost::asio::buffer(&frame, sizeof frame),
            [weak = weak_from_this()](const boost::system::error_code& ec, std::size_t n) {
                const auto self = weak.lock();
                if (!self || ec == boost::asio::error::operation_aborted) return;
                if (ec) {
                    framework::getLogger("SocketCan")->error("CAN raw read failed: " + ec.message());
                    return;
                }
                // Anything but a whole classic frame is skipped, and reading goes on.
                if (n == sizeof self->frame) self->handle();
                self->readNext();
            });
    }

    void handle() {
        // Error and remote frames carry no payload for listeners, and a length above 8 would make
        // assign() throw.
        if ((frame.can_id & (CAN_ERR_FLAG | CAN_RTR_FLAG)) != 0 || frame.len > CAN_MAX_DATA) return;
        CANFrameData received;
        received.extended = (frame.can_id & CAN_EFF_FLAG) != 0;
        received.canId = frame.can_id & (received.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        received.data.assign(std::span<const std::uint8_t>(frame.data, frame.len));
        const auto current = listeners;  // a callback may add or remove listeners
        for (const auto& l : current) {
            // The kernel lets a frame in when any one filter matches, so each listener's own
            // filter is tested again here. A listener removed by an earlier callback in this pass
            // is skipped; one added meanwhile is not in the copy and starts with the next frame.
            if (l->removed || !l->filter.matches(received)) continue;
            // An exception from one callback must not keep the frame from the other listeners or
            // break the read chain.
            try {
                l->callback(received);
            } catch (...) {
                detail::logCallbackFailure("raw frame callback", received.canId);
            }
        }
    }

    boost::asio::posix::stream_descriptor descriptor;
    can_frame frame{};
    std::vector<std::shared_ptr<Listener>> listeners;
};

BcmSocketCan::BcmSocketCan(framework::Loop& loop, const std::string& interfaceName)
    : impl_(std::make_shared<Impl>(loop)) {
    const int fd = ::socket(PF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_BCM);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "CAN broadcast-manager socket");
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    // if_nametoindex() returns 0 for an unknown interface and sets errno.
    addr.can_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    if (addr.can_ifindex == 0) {
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "CAN interface " + interfaceName);
    }
    // A broadcast-manager socket is tied to its interface with connect(), unlike the raw socket,
    // which uses bind().
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "CAN connect " + interfaceName);
    }
    impl_->descriptor.assign(fd);
    // Kept for the raw socket, which may be opened much later.
    impl_->ifindex = addr.can_ifindex;
    impl_->readNext();
}

BcmSocketCan::~BcmSocketCan() {
    boost::system::error_code ignored;
    impl_->listeners.clear();
    impl_->descriptor.close(ignored);  // the kernel drops every operation of the socket
    if (raw_) {
        // When a raw callback destroys the channel, Raw::handle() is still walking its copy of the
        // list; the flag keeps the remaining callbacks from running.
        for (auto& l : raw_->listeners) l->removed = true;
        raw_->listeners.clear();
        raw_->descriptor.close(ignored);
    }
}

BcmSocketCan::Raw& BcmSocketCan::raw() {
    if (!raw_) {
        // The first read starts after construction because weak_from_this() needs an owning
        // shared_ptr. If the constructor throws, `raw_` stays empty and the next call tries again.
        raw_ = std::make_shared<Raw>(impl_->loop, impl_->ifindex);
        raw_->readNext();
    }
    return *raw_;
}

void BcmSocketCan::sendRaw(const CANFrameData& frame) {
    can_frame out{};
    const canid_t bits = frame.extended ? CAN_EFF_MASK : CAN_SFF_MASK;
    out.can_id = (frame.canId & bits) | (frame.extended ? CAN_EFF_FLAG : 0);
    out.len = static_cast<std::uint8_t>(frame.data.size());
    std::copy(frame.data.begin(), frame.data.end(), out.data);
    // raw() opens the socket if needed, so sending works without a raw listener.
    const auto n = ::write(raw().descriptor.native_handle(), &out, sizeof out);
    if (n < 0) throw std::system_error(errno, std::generic_category(), "CAN raw write");
    if (static_cast<std::size_t>(n) != sizeof out) throw std::runtime_error("CAN raw: short write");
}

CanListenerId BcmSocketCan::addRawListener(const CanRawFilter& filter, CanFrameCallback callback) {
    if (!callback) throw std::invalid_argument("a raw listener needs a callback");
    auto& r = raw();
    const auto id = impl_->nextId++;
    r.listeners.push_back(std::make_shared<Raw::Listener>(Raw::Listener{id, filter, std::move(callback)}));
    // If the kernel refuses the new filter set, the listener is taken out again, so the list does
    // not keep an entry the caller has no id for.
    try {
        r.applyFilters();
    } catch (...) {
        r.listeners.pop_back();
        throw;
    }
    return id;
}

void BcmSocketCan::removeRawListener(CanListenerId id) {
    if (!raw_) return;
    const auto before = raw_->listeners.size();
    std::erase_if(raw_->listeners, [id](const auto& l) {
        if (l->id != id) return false;
        l->removed = true;
        return true;
    });
    // An unknown id changes nothing and costs no system call.
    if (raw_->listeners.size() != before) raw_->applyFilters();
}

void BcmSocketCan::send(const CANFrameData& frame) { impl_->write(bcm::txSend(frame)); }

void BcmSocketCan::sendPeriodic(const CANFrameData& frame, double interval) {
    // The entry is made after the write, so a failed setup leaves no record of a transmission.
    impl_->write(bcm::txSetup({frame}, interval));
    impl_->periodic[frame.canId & CAN_EXTENDED_ID_MAX] = frame.extended;
}

void BcmSocketCan::sendPeriodicSequence(const std::vector<CANFrameData>& canFrames, double interval,
                                        std::uint32_t taskId) {
    for (const auto& f : canFrames)
        if (f.canId != taskId) throw std::invalid_argument("every frame of a sequence carries the task's identifier");
    // txSetup() throws for an empty list, which is why front() may be used below.
    impl_->write(bcm::txSetup(canFrames, interval));
    impl_->periodic[taskId & CAN_EXTENDED_ID_MAX] = canFrames.front().extended;
}

void BcmSocketCan::stopPeriodicSend(std::uint32_t canId) {
    const auto it = impl_->periodic.find(canId & CAN_EXTENDED_ID_MAX);
    // Stopping an identifier that is not being sent, or stopping it twice, does nothing.
    if (it == impl_->periodic.end()) return;
    const bool extended = it->second;
    impl_->periodic.erase(it);
    impl_->write(bcm::txDelete(canId, extended));
}

CanListenerId BcmSocketCan::addFilteredListener(const CANFrameData& filter, CanListenerOptions options) {
    const auto key = frameKey(filter);
    // The kernel keeps one receive operation per identifier; a second RX_SETUP would change the
    // first listener's mask and time-out.
    if (impl_->listeners.contains(key))
        throw std::logic_error("a listener for canId " + std::to_string(filter.canId) +
                               " exists already on this channel");
    // Comes before the table entry, so a refused setup leaves no listener behind. It also has to
    // read `options.timeout` before `options` is moved.
    impl_->write(bcm::rxSetup(filter, options.timeout));
    const auto id = impl_->nextId++;
    impl_->listeners.emplace(
        key, Impl::Listener{id, std::make_shared<detail::CanListenerDispatch>(filter.canId, std::move(options)),
                            filter.extended});
    return id;
}

void BcmSocketCan::removeListener(CanListenerId id) {
    for (auto it = impl_->listeners.begin(); it != impl_->listeners.end(); ++it) {
        if (it->second.id != id) continue;
        // handle() may be holding this dispatch while one of its callbacks removes the listener,
        // so the dispatch is marked as well as dropped.
        it->second.dispatch->markRemoved();
        // Copied now because erasing the entry may destroy the dispatch.
        const auto canId = it->second.dispatch->canId();
        const bool extended = it->second.extended;
        impl_->listeners.erase(it);
        impl_->write(bcm::rxDelete(canId, extended));
        return;
    }
}

}  // namespace hal
