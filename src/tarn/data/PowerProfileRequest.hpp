#pragma once
// Consumer (charge controller) to power profile manager: ask for, change or end a power profile.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileAction.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct PowerProfileRequest {
    static constexpr std::array<std::string_view, 4> REQUIRED_FIELDS{
        "consumerId", "action", "requestCurrentRange", "requestPowerRange"};

    // The manager addresses its answer to this identity.
    std::string consumerId = {};
    EnumText<PowerProfileAction> action = {};
    domain::Range requestCurrentRange = {0.0, 0.0};  // A
    domain::Range requestPowerRange = {0.0, 0.0};    // W
    std::optional<std::string> profileId = std::nullopt;
    std::optional<domain::Range> requestVoltageRange = std::nullopt;  // V
};
FW_RECORD(PowerProfileRequest, (),
          (consumerId, action, requestCurrentRange, requestPowerRange, profileId,
           requestVoltageRange));

}  // namespace tarn
