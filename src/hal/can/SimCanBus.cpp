/*
 * Carries frames between channels in one process by posting a loop task for each receiver, so a
 * sender returns before any receiver runs. Single sends and periodic timers both end in transmit,
 * which calls the monitors at once and queues deliver for the other channels. deliver serves raw
 * listeners first, then the one filtered listener with the frame's key. Bus and channels point at
 * each other without ownership, so each destructor unhooks itself from the other side.
 */
#include "hal/can/SimCanBus.hpp"

#include "hal/can/CanListenerDispatch.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hal {

// ---- bus

SimCanBus::SimCanBus(framework::Loop& loop) : loop_(loop), alive_(std::make_shared<bool>(true)) {}

// Deliveries already posted hold only a weak pointer to the flag and return once it is false or
// gone, before they touch a member of the bus.
SimCanBus::~SimCanBus() {
    *alive_ = false;
    // With a null bus, later sends throw, periodic timers stop re-arming, and a channel destroyed
    // after the bus skips detach.
    for (auto* channel : channels_) channel->bus_ = nullptr;
}

std::unique_ptr<SimCanChannel> SimCanBus::openChannel() {
    std::unique_ptr<SimCanChannel> channel(new SimCanChannel(*this));
    // The caller owns the channel; its destructor takes this raw pointer out again through detach.
    channels_.push_back(channel.get());
    return channel;
}

std::size_t SimCanBus::addMonitor(Monitor monitor) {
    monitors_.emplace_back(nextMonitor_, std::move(monitor));
    return nextMonitor_++;
}

void SimCanBus::removeMonitor(std::size_t id) {
    std::erase_if(monitors_, [id](const auto& m) { return m.first == id; });
}

void SimCanBus::detach(SimCanChannel* channel) { std::erase(channels_, channel); }

void SimCanBus::transmit(SimCanChannel* sender, const CANFrameData& frame) {
    ++framesSent_;
    const double now = loop_.monotonic();
    for (std::size_t i = 0; i < monitors_.size(); ++i) monitors_[i].second(frame, now);
    // Delivery on a later turn, to the channels present now that are still open then.
    for (auto* channel : channels_) {
        if (channel == sender) continue;
        // The frame is captured by value because the sender's reference may be dead when the task
        // runs.
        loop_.post([this, alive = std::weak_ptr<bool>(alive_), channel, frame] {
            const auto bus = alive.lock();
            if (!bus || !*bus) return;
            if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) return;
            channel->deliver(frame);
        });
    }
}

// ---- channel

struct SimCanChannel::Periodic {
    std::uint32_t key = 0;
    std::vector<CANFrameData> frames;
    std::size_t next = 0;
    double interval = 0.0;
    framework::DelayedCall timer;
};

struct SimCanChannel::Listener {
    Listener(CanListenerId i, const CANFrameData& f, CanListenerOptions o)
        : id(i), key(frameKey(f)), mask(f.data), dispatch(f.canId, std::move(o)) {}
    CanListenerId id;
    std::uint32_t key;
    CanData mask;
    detail::CanListenerDispatch dispatch;
    // False before the first frame and again after a time-out; a masked listener then counts the
    // next frame as changed.
    bool hasLast = false;
    CanData last;
    framework::DelayedCall supervision;
};

struct SimCanChannel::RawListener {
    CanListenerId id;
    CanRawFilter filter;
    CanFrameCallback callback;
    bool removed = false;
};

SimCanChannel::SimCanChannel(SimCanBus& bus) : bus_(&bus) {}

// Periodic timers capture this, so they must not fire once the channel is gone. Listeners are
// marked as well, since a delivery in progress may hold its own shared pointers to them.
SimCanChannel::~SimCanChannel() {
    for (auto& p : periodic_) p->timer.cancel();
    for (auto& l : listeners_) {
        l->supervision.cancel();
        l->dispatch.markRemoved();
    }
    for (auto& l : rawListeners_) l->removed = true;
    if (bus_) bus_->detach(this);
}

void SimCanChannel::send(const CANFrameData& frame) {
    if (!bus_) throw std::runtime_error("CAN bus is gone");
    bus_->transmit(this, frame);
}

void SimCanChannel::sendPeriodic(const CANFrameData& frame, double interval) {
    startPeriodic(frameKey(frame), {frame}, interval);
}

void SimCanChannel::sendPeriodicSequence(const std::vector<CANFrameData>& canFrames, double interval,
                                         std::uint32_t taskId) {
    // The code below calls front(), and firePeriodic takes an index modulo the list's size, so an
    // empty list must stop here.
    if (canFrames.empty()) throw std::invalid_argument("a periodic sequence needs frames");
    for (const auto& f : canFrames)
        if (f.canId != taskId || f.extended != canFrames.front().extended)
            throw std::invalid_argument("every frame of a sequence carries the task's identifier");
    startPeriodic(frameKey(canFrames.front()), canFrames, interval);
}

void SimCanChannel::startPeriodic(std::uint32_t key, std::vector<CANFrameData> frames,
                                  double interval) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(interval > 0.0)) throw std::invalid_argument("a periodic interval must be positive");
    if (!bus_) throw std::runtime_error("CAN bus is gone");
    auto it = std::find_if(periodic_.begin(), periodic_.end(),
                           [key](const auto& p) { return p->key == key; });
    if (it == periodic_.end()) {
        periodic_.push_back(std::make_unique<Periodic>());
        it = std::prev(periodic_.end());
    }
    auto& p = **it;
    // Drops the pending call of a replaced transmission; firePeriodic below sends the first new
    // frame and arms its own timer.
    p.timer.cancel();
    p.key = key;
    p.frames = std::move(frames);
    p.next = 0;
    p.interval = interval;
    firePeriodic(key);
}

void SimCanChannel::firePeriodic(std::uint32_t key) {
    auto it = std::find_if(periodic_.begin(), periodic_.end(),
                           [key](const auto& p) { return p->key == key; });
    if (it == periodic_.end() || !bus_) return;
    auto& p = **it;
    // The copy and the new timer come before transmit because monitors run inside it and may stop
    // or replace this transmission, which frees or rewrites p. With three frames, next runs 0, 1,
    // 2, 0.
    const CANFrameData frame = p.frames[p.next];
    p.next = (p.next + 1) % p.frames.size();
    p.timer = bus_->loop().callLater(p.interval, [this, key] { firePeriodic(key); });
    bus_->transmit(this, frame);
}

void SimCanChannel::stopPeriodicSend(std::uint32_t canId) {
    std::erase_if(periodic_, [canId](const auto& p) {
        // Only the identifier bits are compared, so one call can end both a standard and an
        // extended transmission of the same number.
        const bool match = (p->key & CAN_EXTENDED_ID_MAX) == (canId & CAN_EXTENDED_ID_MAX);
        if (match) p->timer.cancel();
        return match;
    });
}

CanListenerId SimCanChannel::addFilteredListener(const CANFrameData& filter,
                                                 CanListenerOptions options) {
    if (!bus_) throw std::runtime_error("CAN bus is gone");
    const auto key = frameKey(filter);
    for (const auto& l : listeners_)
        if (l->key == key)
            throw std::logic_error("a listener for canId " + std::to_string(filter.canId) +
                                   " exists already on this channel");
    if (options.timeout && !(*options.timeout > 0.0))
        throw std::invalid_argument("a receive time-out must be positive");
    auto listener = std::make_shared<Listener>(nextListener_++, filter, std::move(options));
    // The listener must be in the list before armSupervision, which looks up its shared pointer
    // there. Arming at registration lets an identifier that never sends time out too.
    listeners_.push_back(listener);
    armSupervision(*listener);
    return listener->id;
}

void SimCanChannel::armSupervision(Listener& listener) {
    if (!listener.dispatch.supervised() || !bus_) return;
    if (listener.supervision.active()) {
        listener.supervision.reset(listener.dispatch.timeout());
        return;
    }
    std::weak_ptr<Listener> weak;
    for (const auto& l : listeners_)
        if (l.get() == &listener) weak = l;
    // The weak pointer keeps the timer from prolonging the listener's life; the locked copy holds
    // it through timedOut even if a callback removes it.
    listener.supervision = bus_->loop().callLater(listener.dispatch.timeout(), [weak] {
        const auto l = weak.lock();
        if (!l) return;
        l->hasLast = false;
        l->dispatch.timedOut();
    });
}

void SimCanChannel::removeListener(CanListenerId id) {
    std::erase_if(listeners_, [id](const auto& l) {
        if (l->id != id) return false;
        l->supervision.cancel();
        // deliver or a running time-out may still hold this listener, so erasing it from the list
        // alone would not silence it.
        l->dispatch.markRemoved();
        return true;
    });
}

void SimCanChannel::sendRaw(const CANFrameData& frame) { send(frame); }

CanListenerId SimCanChannel::addRawListener(const CanRawFilter& filter, CanFrameCallback callback) {
    if (!bus_) throw std::runtime_error("CAN bus is gone");
    if (!callback) throw std::invalid_argument("a raw listener needs a callback");
    // Both listener kinds draw ids from one counter, so an id passed to the wrong remove method
    // matches nothing.
    rawListeners_.push_back(std::make_shared<RawListener>(RawListener{nextListener_++, filter, std::move(callback)}));
    return rawListeners_.back()->id;
}

void SimCanChannel::removeRawListener(CanListenerId id) {
    std::erase_if(rawListeners_, [id](const auto& l) {
        if (l->id != id) return false;
        l->removed = true;
        return true;
    });
}

std::size_t SimCanChannel::periodicCount() const { return periodic_.size(); }
std::size_t SimCanChannel::listenerCount() const { return listeners_.size() + rawListeners_.size(); }

void SimCanChannel::deliver(const CANFrameData& frame) {
    if (!rawListeners_.empty()) {
        // A callback may add or remove listeners: walk a copy, skip those removed meanwhile.
        const auto raw = rawListeners_;
        for (const auto& l : raw) {
            if (l->removed || !l->filter.matches(frame)) continue;
            try {
                l->callback(frame);
            } catch (...) {
                detail::logCallbackFailure("raw frame callback", frame.canId);
            }
        }
    }
    const auto key = frameKey(frame);
    // Looked up only after the raw callbacks, which may have added or removed filtered listeners.
    std::shared_ptr<Listener> listener;
    for (const auto& l : listeners_)
        if (l->key == key) {
            listener = l;  // kept alive while its callbacks run, even if they remove it
            break;
        }
    if (!listener) return;
    // Every reception restarts the supervision, handed over or not.
    armSupervision(*listener);
    if (!listener->mask.empty()) {
        bool changed = !listener->hasLast || listener->last.size() != frame.data.size();
        // Equal lengths are established first, which keeps last[i] in range. With mask FF 00 and
        // last data 10 20, a frame 10 30 is unchanged and 11 20 is changed. Bytes beyond the mask
        // count as masked out.
        for (std::size_t i = 0; !changed && i < frame.data.size(); ++i) {
            const std::uint8_t m = i < listener->mask.size() ? listener->mask[i] : 0;
            changed = ((frame.data[i] ^ listener->last[i]) & m) != 0;
        }
        listener->hasLast = true;
        listener->last = frame.data;
        if (!changed) return;
    }
    listener->dispatch.frameReceived(frame);
}

}  // namespace hal
