#pragma once
// Router record: a plug's charge controller changed state.

#include "framework/messaging/Record.hpp"

#include <cstdint>
#include <string>

namespace domain {

struct PlugStateChangedMessage {
    std::string plug = {};
    std::string newGenericState = {};
    std::string newState = {};
    std::string chargeEndCause = {};
    std::int64_t lastErrorCode = 0;
};
FW_RECORD(PlugStateChangedMessage, (),
          (plug, newGenericState, newState, chargeEndCause, lastErrorCode));

}  // namespace domain
