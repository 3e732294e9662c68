#pragma once
// A simulated CAN bus on a Loop's clock, for tests and dev mode. Channels opened on the bus
// behave like channels of a real interface (see SocketCan): periodic transmissions run on loop
// timers, listeners get content-filtered deliveries and receive supervision on loop time, raw
// listeners get every matching frame. A frame sent on one channel reaches every other channel of the bus
// (never its sender) on a later loop turn; monitors see every frame on the bus.
//
//   framework::Loop loop{framework::Loop::Mode::Virtual};
//   hal::SimCanBus bus(loop);
//   auto a = bus.openChannel();
//   auto b = bus.openChannel();
//
// A channel may outlive its bus only unused: the bus must outlive the channels' traffic.

#include "hal/can/SocketCan.hpp"

#include "framework/async/Loop.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace hal {

class SimCanChannel;

class SimCanBus {
public:
    using Monitor = std::function<void(const CANFrameData& frame, double time)>;

    explicit SimCanBus(framework::Loop& loop);
    ~SimCanBus();
    SimCanBus(const SimCanBus&) = delete;
    SimCanBus& operator=(const SimCanBus&) = delete;

    framework::Loop& loop() const { return loop_; }
    std::unique_ptr<SimCanChannel> openChannel();
    // Sees every frame put on the bus, at the time it is sent. Returns an id for removeMonitor.
    std::size_t addMonitor(Monitor monitor);
    void removeMonitor(std::size_t id);
    // Frames put on the bus so far.
    std::uint64_t framesSent() const { return framesSent_; }

private:
    friend class SimCanChannel;
    void transmit(SimCanChannel* sender, const CANFrameData& frame);
    void detach(SimCanChannel* channel);

    framework::Loop& loop_;
    std::vector<SimCanChannel*> channels_;
    std::vector<std::pair<std::size_t, Monitor>> monitors_;
    std::size_t nextMonitor_ = 1;
    std::uint64_t framesSent_ = 0;
    std::shared_ptr<bool> alive_;
};

class SimCanChannel final : public SocketCan {
public:
    ~SimCanChannel() override;

    void send(const CANFrameData& frame) override;
    void sendPeriodic(const CANFrameData& frame, double interval) override;
    void sendPeriodicSequence(const std::vector<CANFrameData>& canFrames, double interval,
                              std::uint32_t taskId) override;
    void stopPeriodicSend(std::uint32_t canId) override;
    CanListenerId addFilteredListener(const CANFrameData& filter, CanListenerOptions options) override;
    void removeListener(CanListenerId id) override;
    void sendRaw(const CANFrameData& frame) override;
    CanListenerId addRawListener(const CanRawFilter& filter, CanFrameCallback callback) override;
    void removeRawListener(CanListenerId id) override;

    // Number of running periodic transmissions and of listeners, raw ones included (tests).
    std::size_t periodicCount() const;
    std::size_t listenerCount() const;
    // Hands `frame` to this channel's listeners at once, as if it came from the bus.
    void deliver(const CANFrameData& frame);

private:
    friend class SimCanBus;
    struct Periodic;
    struct Listener;
    struct RawListener;
    explicit SimCanChannel(SimCanBus& bus);
    void startPeriodic(std::uint32_t key, std::vector<CANFrameData> frames, double interval);
    void firePeriodic(std::uint32_t key);
    void armSupervision(Listener& listener);

    SimCanBus* bus_;
    std::vector<std::unique_ptr<Periodic>> periodic_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::vector<std::shared_ptr<RawListener>> rawListeners_;
    CanListenerId nextListener_ = 1;
};

}  // namespace hal
