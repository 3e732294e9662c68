#pragma once
// SocketCan on a Linux CAN interface through the kernel's broadcast manager (CAN_BCM): periodic
// transmissions are kernel TX_SETUP operations (a sequence is one multi-frame TX_SETUP), each
// listener one RX_SETUP with its content mask and, when supervised, a time-out with
// RX_ANNOUNCE_RESUME. Raw frames go through a second socket (CAN_RAW), opened on the first raw
// operation, whose kernel filter is the set of the raw listeners' filters. Kernel reports and
// frames are read on the loop; callbacks run there.
//
//   hal::BcmSocketCan can(loop, "can0");     // throws std::system_error when it cannot open
//
// Supervision times are the kernel's (real time), so this channel belongs on a real loop.

#include "hal/can/SocketCan.hpp"

#include <memory>
#include <string>

namespace framework {
class Loop;
}

namespace hal {

class BcmSocketCan final : public SocketCan {
public:
    BcmSocketCan(framework::Loop& loop, const std::string& interfaceName);
    ~BcmSocketCan() override;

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

private:
    struct Impl;
    struct Raw;
    Raw& raw();
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Raw> raw_;
};

}  // namespace hal
