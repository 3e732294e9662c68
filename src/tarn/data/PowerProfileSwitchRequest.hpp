#pragma once
// Power profile manager to DC switch-matrix controller: connect or release the DC outputs of a
// profile.

#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileAction.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct PowerProfileSwitchRequest {
    static constexpr std::array<std::string_view, 3> REQUIRED_FIELDS{
        "profileId", "profileAction", "assignedDCOuts"};

    std::string profileId = {};
    EnumText<PowerProfileAction> profileAction = {};
    // For each DC output on the profile's route, in route order, the next output to join it to;
    // empty for the last output of the route.
    framework::OrderedMap<std::string, std::optional<std::string>> assignedDCOuts = {};
    // The outputs may be joined while the DC voltage is still low, at the profile's creation.
    bool allowLowVoltageSwitchOnCreate = false;
};
FW_RECORD(PowerProfileSwitchRequest, (),
          (profileId, profileAction, assignedDCOuts, allowLowVoltageSwitchOnCreate));

}  // namespace tarn
