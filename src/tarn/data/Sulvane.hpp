#pragma once
// A stack profile: the part of a power profile that concerns this power stack. Plain data kept
// by the power stack controller under the profile's id; its fields are changed in place.
//
// The field order is the column order of the power stack's data log: a field added here shows
// in its header and in every line.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileAction.hpp"
#include "tarn/data/PowerProfileResponseCode.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct Sulvane {
    static constexpr std::array<std::string_view, 3> REQUIRED_FIELDS{"profileId", "profileAction",
                                                                     "responseCode"};

    std::string profileId = {};
    // The last action for the profile; TERMINATE once it is being terminated.
    EnumText<PowerProfileAction> profileAction = {};
    // Reported as profileState of the stack's source responses.
    EnumText<PowerProfileResponseCode> responseCode = {};
    // Units taken out of the profile by a later request that are still to be released.
    std::vector<std::string> unassignedUnits = {};
    // This stack's units that the last request assigned, in the request's order.
    std::vector<std::string> assignedUnits = {};
    // Grid power of the whole profile; this stack carries each bound times assignedSetPoint.
    domain::Range assignedGridPowerRange = {0.0, 0.0};  // W
    // This stack's share of the profile's current and grid power.
    double assignedSetPoint = 1.0;
    domain::Range assignedVoltageRange = {0.0, 0.0};  // V
    // Units of the profile on this stack that have reached the linked state with it.
    std::vector<std::string> synchronizedUnits = {};
    framework::OrderedMap<std::string, domain::Range> presentCurrentRanges = {};  // A
    framework::OrderedMap<std::string, domain::Range> presentPowerRanges = {};    // W
    // Empty until the present ranges are first computed.
    std::optional<domain::Range> presentVoltageRange = std::nullopt;  // V
    // This stack's units that the last update named as present, in the request's order.
    std::vector<std::string> presentUnits = {};

    // Not a field of the record: true once every assigned unit had synchronized. From then on
    // synchronizedUnits and assignedUnits are one list (a unit that leaves the synchronized
    // units leaves the assigned units too) until assignedUnits is given a new list.
    bool unitListsShared = false;

    // Field-wise, in declaration order; the range maps compare as maps (entry order aside).
    friend bool operator==(const Sulvane& a, const Sulvane& b);
};
FW_RECORD(Sulvane, (),
          (profileId, profileAction, responseCode, unassignedUnits, assignedUnits,
           assignedGridPowerRange, assignedSetPoint, assignedVoltageRange, synchronizedUnits,
           presentCurrentRanges, presentPowerRanges, presentVoltageRange, presentUnits));

}  // namespace tarn
