#pragma once
// A simulated DC relay board on a SimCanBus, speaking PelkDCRelays' protocol: its relays follow
// the last command frame.

#include "domain/power/PelkDCRelays.hpp"
#include "hal/can/SimCanBus.hpp"

#include <cstdint>
#include <memory>

namespace sim {

class SimPelkDCRelayBoard {
public:
    explicit SimPelkDCRelayBoard(hal::SimCanBus& bus);
    ~SimPelkDCRelayBoard();
    SimPelkDCRelayBoard(const SimPelkDCRelayBoard&) = delete;
    SimPelkDCRelayBoard& operator=(const SimPelkDCRelayBoard&) = delete;

    bool relayClosed(domain::RelayIds relay) const { return (relays_ >> static_cast<unsigned>(relay)) & 1u; }
    int commandsReceived() const { return commands_; }

private:
    std::unique_ptr<hal::SimCanChannel> channel_;
    std::uint8_t relays_ = 0;
    int commands_ = 0;
};

}  // namespace sim
