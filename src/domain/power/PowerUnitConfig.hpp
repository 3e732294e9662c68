#pragma once
// The configuration record of one power unit.

#include "framework/messaging/Record.hpp"
#include "tarn/velkar/PowerUnitType.hpp"

#include <optional>
#include <string>
#include <vector>

namespace domain {

struct PowerUnitConfig {
    std::string puName;
    tarn::PowerUnitType puType = tarn::PowerUnitType::INFY_BEG;
    // The IO controller board the unit's relay and enable are wired to.
    int controllerCanId = 0;
    // CAN addresses of the unit's power modules.
    std::vector<int> moduleAddresses;
    // Power cap of each module, W; absent or 0: none.
    std::optional<int> maxPowerPerModule = std::nullopt;
};
FW_RECORD(PowerUnitConfig, (), (puName, puType, controllerCanId, moduleAddresses, maxPowerPerModule));

}  // namespace domain
