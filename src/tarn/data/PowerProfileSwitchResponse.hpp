#pragma once
// DC switch-matrix controller to power profile manager: the state of the switching and the
// outputs connected.

#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileResponseCode.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct PowerProfileSwitchResponse {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"profileId", "profileState"};

    std::string profileId = {};
    EnumText<PowerProfileResponseCode> profileState = {};
    // The outputs now connected, in the form of the request's assignedDCOuts.
    framework::OrderedMap<std::string, std::optional<std::string>> presentDCOuts = {};
};
FW_RECORD(PowerProfileSwitchResponse, (), (profileId, profileState, presentDCOuts));

}  // namespace tarn
