#pragma once
// Power profile manager to consumer: the state of the consumer's profile and the ranges granted.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/data/PowerProfileResponseCode.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct PowerProfileResponse {
    static constexpr std::array<std::string_view, 3> REQUIRED_FIELDS{"serviceId", "profileId",
                                                                     "state"};

    // The consumer the response is addressed to (the consumerId of its request).
    std::string serviceId = {};
    // "" when a request is refused before a profile exists.
    std::string profileId = {};
    EnumText<PowerProfileResponseCode> state = {};
    // Host of the power stack whose power-flow server serves the profile; empty until known.
    std::optional<std::string> powerFlowServerAddress = std::nullopt;
    domain::Range assignedCurrentRange = {0.0, 0.0};  // A
    double assignedMinCurrentSetpoint = 0.0;          // A
    domain::Range assignedPowerRange = {0.0, 0.0};    // W
    domain::Range assignedVoltageRange = {0.0, 0.0};  // V
    domain::Range presentCurrentRange = {0.0, 0.0};   // A
    domain::Range presentPowerRange = {0.0, 0.0};     // W
    domain::Range presentVoltageRange = {0.0, 0.0};   // V
};
FW_RECORD(PowerProfileResponse, (),
          (serviceId, profileId, state, powerFlowServerAddress, assignedCurrentRange,
           assignedMinCurrentSetpoint, assignedPowerRange, assignedVoltageRange,
           presentCurrentRange, presentPowerRange, presentVoltageRange));

}  // namespace tarn
