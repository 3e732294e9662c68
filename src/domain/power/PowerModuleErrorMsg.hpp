#pragma once
// Router message: a power module of a unit is no longer ready.

#include "framework/messaging/Record.hpp"

#include <string>

namespace domain {

struct PowerModuleErrorMsg {
    std::string errorInfo;
    // The unit name (puName) of the affected power unit.
    std::string affectedPowerUnit;
};
FW_RECORD(PowerModuleErrorMsg, (), (errorInfo, affectedPowerUnit));

}  // namespace domain
