#pragma once
// The errors a simulated charge controller holds, as the plug's error word (one bit per
// domain::ErrorCodes code, the word the plug's values carry as LastErrorCode and ErrorCode).
// A SET_ERROR_ACTION latches its code; only the CLEAR_ERROR_ACTION of the same code lifts it,
// so a clear of one error keeps every other, and a code set without persistence goes also when
// the vehicle leaves. A code the word has no bit for is refused.
//
// The plug's hardware fault inputs raise their catalogue errors beside these: an emergency stop
// (ERROR_EMERGENCY_STOP_ACTIVE), an isolation fault (ERROR_INSULATION_FAULT) and a welded
// contactor (ERROR_RELAY_WELDED, a permanent error) hold while their input is active; the
// residual-current device (ERROR_RCD_CIRCUIT_TRIPPED) trips and stays tripped after the residual
// current is gone, until it is reset. No clear action lifts an input's error.

#include "domain/PlugValues.hpp"

#include <cstdint>
#include <string>

namespace sim {

enum class FaultInput { EMERGENCY_STOP, RESIDUAL_CURRENT, ISOLATION, WELDED_CONTACTOR };

class SimPlugErrors {
  public:
    // Bits 0 .. 62 of the word (it stays a positive number).
    static bool valid(int code) { return code >= 0 && code < 63; }
    static std::int64_t bit(int code) { return std::int64_t{1} << code; }

    // False (nothing held) for a code outside the word. A persistent set of a held code makes
    // it persistent.
    bool set(int code, bool persistent);
    // True when the code was held.
    bool clear(int code);
    // Lifts every error set without persistence: they last while the vehicle is at the plug.
    // True when one was held.
    bool clearNonPersistent();
    bool holds(int code) const { return valid(code) && (word_ & bit(code)) != 0; }

    // True when the word changed.
    bool setInput(FaultInput input, bool active);
    // The residual-current device reset: it closes again once no residual current flows. True
    // when the word changed.
    bool resetResidualCurrent();

    std::int64_t word() const;
    bool any() const { return word() != 0; }
    bool anyPersistent() const { return persistent_ != 0 || welded_; }
    // The error state the held errors keep the plug in: S_PERMANENT_ERROR while one of them is
    // persistent, else S_ERROR.
    const std::string& state() const {
        return anyPersistent() ? domain::PlugValues::S_PERMANENT_ERROR : domain::PlugValues::S_ERROR;
    }

  private:
    std::int64_t word_ = 0;
    std::int64_t persistent_ = 0;
    bool emergencyStop_ = false;
    bool residualCurrent_ = false;
    bool rcdTripped_ = false;
    bool isolationFault_ = false;
    bool welded_ = false;
};

}  // namespace sim
