/*
 * Keeps the commanded relay states in one byte and hands it to the channel's periodic sender, at
 * construction and again after each change.
 */
#include "domain/power/PelkDCRelays.hpp"

#include "framework/logging/Logger.hpp"

namespace domain {

PelkDCRelays::PelkDCRelays(hal::SocketCan& can, std::shared_ptr<framework::Logger> logger)
    : can_(can), logger_(std::move(logger)) {
    // relays_ is still 0 here, so the repetition starts with every relay commanded open.
    send();
}

PelkDCRelays::~PelkDCRelays() {
    try {
        can_.stopPeriodicSend(COMMAND_ID);
    } catch (...) {
        // The channel is going away with its interface: nothing left to stop.
    }
}

void PelkDCRelays::setRelayData(RelayIds relay, bool value) {
    const auto mask = static_cast<std::uint8_t>(1u << static_cast<unsigned>(relay));
    const auto next = static_cast<std::uint8_t>(value ? (relays_ | mask) : (relays_ & ~mask));
    // Closing relay 0 from 0 gives mask 1 and next 1; the same call again gives 1 once more and
    // returns without a log entry or a frame.
    if (next == relays_) return;
    relays_ = next;
    if (logger_) logger_->info("DC relay %i %s", int(relay), value ? "closed" : "opened");
    send();
}

bool PelkDCRelays::relayData(RelayIds relay) const { return (relays_ >> static_cast<unsigned>(relay)) & 1u; }

void PelkDCRelays::send() {
    can_.sendPeriodic({.canId = COMMAND_ID, .data = hal::CanData{relays_}}, COMMAND_PERIOD);
}

}  // namespace domain
