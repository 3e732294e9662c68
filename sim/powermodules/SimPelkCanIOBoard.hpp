#pragma once
// A simulated IO controller board on a SimCanBus, speaking PelkCanIO's protocol: it takes the
// output frames of its controller id, closes and opens its relays after `switchDelay`, and
// reports the relays as feedback inputs every `reportPeriod`. A silenced board reports nothing.

#include "domain/power/PelkCanIO.hpp"
#include "hal/can/SimCanBus.hpp"

#include "framework/async/Loop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

class SimPelkCanIOBoard {
public:
    // (slot, closed), slot 1-based, on every relay change.
    using RelayListener = std::function<void(int slot, bool closed)>;

    SimPelkCanIOBoard(framework::Loop& loop, hal::SimCanBus& bus, int controllerCanId,
                      double switchDelay = 0.05, double reportPeriod = 0.1);
    ~SimPelkCanIOBoard();

    bool relayClosed(int slot) const;
    bool enabled(int slot) const;
    // The output word of the last frame received (bit n: output n).
    std::uint16_t outputs() const { return outputs_; }
    void onRelayChanged(RelayListener listener) { listeners_.push_back(std::move(listener)); }
    void setSilent(bool silent);
    // Tests: the feedback of `slot` reports its relay open (a broken feedback contact) while the
    // relay itself stays as commanded.
    void setFeedbackLost(int slot, bool lost);
    // Tests: the contacts of `slot` welded: its relay closes (if open) and stays closed whatever
    // is commanded; released, it follows the last command.
    void setWelded(int slot, bool welded);

private:
    void apply(std::uint16_t outputs);
    // Sets the relays the output word commands (welded ones closed) and tells what changed.
    void switchRelays(std::uint16_t outputs);
    void report();

    framework::Loop& loop_;
    int controllerCanId_;
    double switchDelay_;
    double reportPeriod_;
    std::unique_ptr<hal::SimCanChannel> channel_;
    std::uint16_t outputs_ = 0;
    std::uint16_t relays_ = 0;  // bit k-1: relay of slot k closed
    std::vector<RelayListener> listeners_;
    std::vector<framework::DelayedCall> pending_;
    bool silent_ = false;
    std::uint16_t feedbackLost_ = 0;  // bit k-1: slot k reports open
    std::uint16_t welded_ = 0;        // bit k-1: slot k stays closed
};

}  // namespace sim
