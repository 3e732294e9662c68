#pragma once
// The DC relay board of a power cabinet on the CAN bus: up to eight relays, one frame to the
// board (standard id COMMAND_ID, 1 byte, bit n = relay n closed), repeated every COMMAND_PERIOD by
// the channel; every relay open from construction. The board acts on the last frame it received.
//
//   PelkDCRelays relays(can, eventLogger);
//   relays.setRelayData(RelayIds::AUX_RELAY, true);

#include "hal/can/SocketCan.hpp"

#include <cstdint>
#include <memory>

namespace framework {
class Logger;
}

namespace domain {

enum class RelayIds : std::uint8_t {
    AUX_RELAY = 0,  // joins the outputs of PowerUnit1 and PowerUnit2
};

class PelkDCRelays {
public:
    static constexpr std::uint32_t COMMAND_ID = 0x6A0;
    static constexpr double COMMAND_PERIOD = 0.1;  // s

    PelkDCRelays(hal::SocketCan& can, std::shared_ptr<framework::Logger> logger);
    ~PelkDCRelays();
    PelkDCRelays(const PelkDCRelays&) = delete;
    PelkDCRelays& operator=(const PelkDCRelays&) = delete;

    // Closes (true) or opens one relay; the frame goes out at once when the state changed.
    void setRelayData(RelayIds relay, bool value);
    bool relayData(RelayIds relay) const;

private:
    void send();

    hal::SocketCan& can_;
    std::shared_ptr<framework::Logger> logger_;
    std::uint8_t relays_ = 0;
};

}  // namespace domain
