/*
 * Latched codes and live fault inputs are kept apart and joined when word() is read. set and clear
 * change two masks, persistent_ staying a subset of word_, while setInput changes flags, so
 * clearing a code cannot lift the bit of an active input.
 */
#include "sim/plugcontroller/SimPlugErrors.hpp"

#include "domain/ErrorCodes.hpp"

namespace sim {

using domain::ErrorCodes;

bool SimPlugErrors::set(int code, bool persistent) {
    if (!valid(code)) return false;
    word_ |= bit(code);
    if (persistent) persistent_ |= bit(code);
    return true;
}

bool SimPlugErrors::clear(int code) {
    if (!holds(code)) return false;
    word_ &= ~bit(code);
    persistent_ &= ~bit(code);
    return true;
}

bool SimPlugErrors::clearNonPersistent() {
    // Taken before word_ is masked: word 0b0110 with persistent 0b0100 gives transient 0b0010,
    // leaves 0b0100 and returns true.
    const std::int64_t transient = word_ & ~persistent_;
    word_ &= persistent_;
    return transient != 0;
}

bool SimPlugErrors::setInput(FaultInput input, bool active) {
    const auto before = word();
    switch (input) {
        case FaultInput::EMERGENCY_STOP: emergencyStop_ = active; break;
        case FaultInput::RESIDUAL_CURRENT:
            residualCurrent_ = active;
            if (active) rcdTripped_ = true;
            break;
        case FaultInput::ISOLATION: isolationFault_ = active; break;
        case FaultInput::WELDED_CONTACTOR: welded_ = active; break;
    }
    // Compares the joined word, so an input whose code is already latched reports no change.
    return word() != before;
}

bool SimPlugErrors::resetResidualCurrent() {
    if (!rcdTripped_ || residualCurrent_) return false;
    rcdTripped_ = false;
    return true;
}

std::int64_t SimPlugErrors::word() const {
    std::int64_t w = word_;
    if (emergencyStop_) w |= bit(ErrorCodes::ERROR_EMERGENCY_STOP_ACTIVE);
    if (rcdTripped_) w |= bit(ErrorCodes::ERROR_RCD_CIRCUIT_TRIPPED);
    if (isolationFault_) w |= bit(ErrorCodes::ERROR_INSULATION_FAULT);
    if (welded_) w |= bit(ErrorCodes::ERROR_RELAY_WELDED);
    return w;
}

}  // namespace sim
