#pragma once
// Power stack to power profile manager: the state of the profile on the stack, its free and
// synchronised units and the present ranges.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileResponseCode.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct PowerProfileSourceResponse {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"profileId", "profileState"};

    std::string profileId = {};
    EnumText<PowerProfileResponseCode> profileState = {};
    // The stack's units that are free for assignment.
    std::vector<std::string> freeUnits = {};
    // The profile's units on this stack that are linked and synchronised.
    std::vector<std::string> synchronizedUnits = {};
    // Per unit of the profile on this stack, what it can deliver now.
    framework::OrderedMap<std::string, domain::Range> presentCurrentRanges = {};  // A
    framework::OrderedMap<std::string, domain::Range> presentPowerRanges = {};    // W
    // The voltage span shared by the profile's synchronised units on this stack.
    domain::Range presentVoltageRange = {0.0, 0.0};  // V
};
FW_RECORD(PowerProfileSourceResponse, (),
          (profileId, profileState, freeUnits, synchronizedUnits, presentCurrentRanges,
           presentPowerRanges, presentVoltageRange));

}  // namespace tarn
