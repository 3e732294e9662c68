#pragma once
// The configuration record of one power unit, and its reader.
//
// Under "PowerStage/<unit>/":
//   Type               word of tarn::PowerUnitType ("INFY_BEG", "KAV", "KAV_V2G")
//   ControllerCanId    the IO controller board (0..63)
//   ModuleAddresses    list of the CAN addresses of the unit's power modules
//   MaxPowerPerModule  W; 0: no cap
//   HighVoltageOption  the unit's series-mode switch (output 1 of its IO board) is fitted

#include "domain/power/PowerUnitType.hpp"
#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
}

namespace domain {

struct PowerUnitConfig {
    std::string puName;
    PowerUnitType puType = PowerUnitType::INFY_BEG;
    // The IO controller board the unit's relay and enable are wired to.
    int controllerCanId = 0;
    // CAN addresses of the unit's power modules.
    std::vector<int> moduleAddresses;
    // Power cap of each module, W; absent or 0: none.
    std::optional<int> maxPowerPerModule = std::nullopt;
    bool highVoltageOption = false;
};
FW_RECORD(PowerUnitConfig, (), (puName, puType, controllerCanId, moduleAddresses, maxPowerPerModule, highVoltageOption));

// The unit `puName` as configured. Throws std::invalid_argument naming the key for an unknown
// type word, a controller id outside 0..63, a module address that is no integer in 0..255 or a
// negative power cap.
PowerUnitConfig readConfigValues(const framework::ConfigBase& config, std::string_view puName);

}  // namespace domain
