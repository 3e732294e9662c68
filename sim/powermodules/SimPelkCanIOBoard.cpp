/*
 * Turns received output words into relay states after a delay and sends those states back as a
 * periodic frame. Two words are kept apart: the commanded outputs change on reception, the relays
 * when the delay has passed. Welding acts on the relays themselves, while lost feedback and
 * silence affect just what is reported. Listeners hear of real relay changes, whatever the report
 * says.
 */
#include "sim/powermodules/SimPelkCanIOBoard.hpp"

namespace sim {

SimPelkCanIOBoard::SimPelkCanIOBoard(framework::Loop& loop, hal::SimCanBus& bus, int controllerCanId,
                                     double switchDelay, double reportPeriod)
    : loop_(loop),
      controllerCanId_(controllerCanId),
      switchDelay_(switchDelay),
      reportPeriod_(reportPeriod),
      channel_(bus.openChannel()) {
    // The word comes low byte first. Bytes missing from a short frame count as 0, so an empty
    // frame commands everything off.
    channel_->addFilteredListener(
        {.canId = domain::PelkCanIO::OUTPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_)},
        {.callback = [this](const hal::CANFrameData& f) {
            apply(static_cast<std::uint16_t>((f.data.size() > 0 ? f.data[0] : 0) |
                                             ((f.data.size() > 1 ? f.data[1] : 0) << 8)));
        }});
    // Reporting starts at once, with all relays open.
    report();
}

// The delayed calls hold this and must not run after the board is gone.
SimPelkCanIOBoard::~SimPelkCanIOBoard() {
    for (auto& p : pending_) p.cancel();
}

bool SimPelkCanIOBoard::relayClosed(int slot) const { return (relays_ >> (slot - 1)) & 1u; }

// Each slot has two output bits, the relay at 2 * slot - 2 and the enable above it: slot 3 uses
// bits 4 and 5. This reads the command, so it can change before relayClosed does.
bool SimPelkCanIOBoard::enabled(int slot) const { return (outputs_ >> (2 * slot - 1)) & 1u; }

void SimPelkCanIOBoard::setSilent(bool silent) {
    silent_ = silent;
    report();
}

void SimPelkCanIOBoard::setFeedbackLost(int slot, bool lost) {
    const auto bit = static_cast<std::uint16_t>(1u << (slot - 1));
    feedbackLost_ = static_cast<std::uint16_t>(lost ? (feedbackLost_ | bit) : (feedbackLost_ & ~bit));
    report();
}

void SimPelkCanIOBoard::setWelded(int slot, bool welded) {
    const auto bit = static_cast<std::uint16_t>(1u << (slot - 1));
    welded_ = static_cast<std::uint16_t>(welded ? (welded_ | bit) : (welded_ & ~bit));
    // Applied at once from the last command, without the switching delay.
    switchRelays(outputs_);
}

// A repeated word starts no new switching. Different words each keep their own delayed call, so a
// short pulse still reaches the relays; finished calls are dropped first to keep the list small.
void SimPelkCanIOBoard::apply(std::uint16_t outputs) {
    if (outputs == outputs_) return;
    outputs_ = outputs;
    std::erase_if(pending_, [](const framework::DelayedCall& c) { return !c.active(); });
    pending_.push_back(loop_.callLater(switchDelay_, [this, outputs] { switchRelays(outputs); }));
}

void SimPelkCanIOBoard::switchRelays(std::uint16_t outputs) {
    std::uint16_t relays = welded_;
    for (int slot = 1; slot <= 8; ++slot)
        if ((outputs >> (2 * slot - 2)) & 1u) relays = static_cast<std::uint16_t>(relays | (1u << (slot - 1)));
    const auto changed = static_cast<std::uint16_t>(relays ^ relays_);
    relays_ = relays;
    // State and report are updated before the listeners run, so a listener that asks the board
    // sees the new relays.
    if (changed) report();
    for (int slot = 1; slot <= 8; ++slot)
        if ((changed >> (slot - 1)) & 1u)
            for (const auto& l : listeners_) l(slot, relayClosed(slot));
}

void SimPelkCanIOBoard::report() {
    if (silent_) {
        channel_->stopPeriodicSend(domain::PelkCanIO::INPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_));
        return;
    }
    // Resent whenever the relays change: the periodic frame carries the present state.
    const auto reported = static_cast<std::uint16_t>(relays_ & ~feedbackLost_);
    channel_->sendPeriodic({.canId = domain::PelkCanIO::INPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_),
                            .data = hal::CanData{static_cast<std::uint8_t>(reported & 0xFF),
                                                 static_cast<std::uint8_t>(reported >> 8)}},
                           reportPeriod_);
}

}  // namespace sim
