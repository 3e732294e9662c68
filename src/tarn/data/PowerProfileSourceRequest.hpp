#pragma once
// Power profile manager to power stack: create, update, test or terminate the profile on a
// stack. Every request carries the complete set of fields.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileAction.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct PowerProfileSourceRequest {
    static constexpr std::array<std::string_view, 7> REQUIRED_FIELDS{
        "profileId",          "profileAction",        "assignedUnits", "assignedSetPoint",
        "assignedGridPowerRange", "assignedVoltageRange", "presentUnits"};

    std::string profileId = {};
    EnumText<PowerProfileAction> profileAction = {};
    // Units assigned to the profile over all stacks; each stack takes those it owns.
    std::vector<std::string> assignedUnits = {};
    // Per power stack (by its client id) the share of the profile's current and grid power.
    framework::OrderedMap<std::string, double> assignedSetPoint = {};
    domain::Range assignedGridPowerRange = {0.0, 0.0};  // W
    domain::Range assignedVoltageRange = {0.0, 0.0};    // V
    // Units that are to deliver power for the profile now, over all stacks.
    std::vector<std::string> presentUnits = {};
    // The host of the consumer's hub link: the one sender of the profile's power-flow requests.
    std::optional<std::string> consumerAddress = std::nullopt;
};
FW_RECORD(PowerProfileSourceRequest, (),
          (profileId, profileAction, assignedUnits, assignedSetPoint, assignedGridPowerRange,
           assignedVoltageRange, presentUnits, consumerAddress));

}  // namespace tarn
