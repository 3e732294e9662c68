/*
 * Maps unit names to board slots by their rank in a sorted set and builds, on request, views that
 * turn each call into a read or write of a named board signal. The views hold no relay state of
 * their own. Views and splitter keep only a reference, so the board must outlive them.
 */
#include "domain/power/PelkPowerUnitIoSplitter.hpp"

#include <iterator>
#include <stdexcept>

namespace domain {

PelkPowerUnitIO::PelkPowerUnitIO(PelkCanIO& board, int slot)
    : board_(board),
      slot_(slot),
      relay_("AC_RELAY_" + std::to_string(slot)),
      enable_("ENABLE_" + std::to_string(slot)),
      feedback_("AC_RELAY_FEEDBACK_" + std::to_string(slot)) {
    board_.output(relay_);  // throws when the board has no such slot
    // The results are dropped: these lookups make a missing signal fail at construction instead of
    // at the first switching.
    board_.output(enable_);
    board_.input(feedback_);
}

void PelkPowerUnitIO::setAcRelay(bool closed) { board_.setOutput(relay_, closed); }
bool PelkPowerUnitIO::acRelayCommanded() const { return board_.output(relay_); }
bool PelkPowerUnitIO::acRelayClosed() const { return board_.input(feedback_); }
void PelkPowerUnitIO::setEnable(bool on) { board_.setOutput(enable_, on); }
bool PelkPowerUnitIO::enabled() const { return board_.output(enable_); }

PelkPowerUnitIoSplitter::PelkPowerUnitIoSplitter(PelkCanIO& board, std::set<std::string> names)
    : board_(board), names_(std::move(names)) {
    int slot = 0;
    for (const auto& name : names_) {
        ++slot;
        try {
            board_.output("AC_RELAY_" + std::to_string(slot));
        } catch (const std::out_of_range&) {
            throw std::invalid_argument("IO board " + std::to_string(board_.controllerCanId()) +
                                        " has no slot for power unit " + name);
        }
    }
}

std::shared_ptr<PelkPowerUnitIO> PelkPowerUnitIoSplitter::getPelkPowerUnit(const std::string& name) const {
    const auto it = names_.find(name);
    if (it == names_.end()) throw std::out_of_range("no power unit " + name + " on this IO board");
    // With the names "A" and "B", "B" is at distance 1 and gets slot 2. Each call builds a new
    // view, and views of one name act on the same signals.
    return std::make_shared<PelkPowerUnitIO>(board_, static_cast<int>(std::distance(names_.begin(), it)) + 1);
}

}  // namespace domain
