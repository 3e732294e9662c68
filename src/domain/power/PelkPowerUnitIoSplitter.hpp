#pragma once
// Shares one IO board among the power units wired to it: each unit name (in sorted order) gets
// the slot of its position, 1-based, and its own view of that slot's relay, enable and feedback.

#include "domain/power/PelkCanIO.hpp"

#include <memory>
#include <set>
#include <string>

namespace domain {

// One power unit's view of its IO board.
class PelkPowerUnitIO {
public:
    PelkPowerUnitIO(PelkCanIO& board, int slot);
    int slot() const { return slot_; }
    void setAcRelay(bool closed);
    bool acRelayCommanded() const;
    // The board's feedback: the relay is closed.
    bool acRelayClosed() const;
    void setEnable(bool on);
    bool enabled() const;
    PelkCanIO& board() const { return board_; }

private:
    PelkCanIO& board_;
    int slot_;
    std::string relay_, enable_, feedback_;
};

class PelkPowerUnitIoSplitter {
public:
    // Throws std::invalid_argument when the board has no slot for every name.
    PelkPowerUnitIoSplitter(PelkCanIO& board, std::set<std::string> names);
    // Throws std::out_of_range for a name the splitter was not built with.
    std::shared_ptr<PelkPowerUnitIO> getPelkPowerUnit(const std::string& name) const;

private:
    PelkCanIO& board_;
    std::set<std::string> names_;
};

}  // namespace domain
