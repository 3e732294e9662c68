#pragma once
// The power profile protocol as a whole: its message type names and the rebuilding of a received
// message by its type name.
//
//   auto message = buildPowerProfileMessage(typeName, payload);   // RecordError when refused
//   if (auto* request = std::get_if<PowerProfileSourceRequest>(&message)) ...

#include "framework/messaging/Record.hpp"
#include "tarn/data/PowerProfileRequest.hpp"
#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/data/PowerProfileSourceResponse.hpp"
#include "tarn/data/PowerProfileSwitchRequest.hpp"
#include "tarn/data/PowerProfileSwitchResponse.hpp"
#include "tarn/data/ProtocolRecord.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>
#include <variant>

namespace tarn {

inline constexpr std::array<std::string_view, 3> POWER_PROFILE_PROTOCOL_RESPONSE{
    framework::recordTypeName<PowerProfileResponse>(),
    framework::recordTypeName<PowerProfileSwitchResponse>(),
    framework::recordTypeName<PowerProfileSourceResponse>()};

inline constexpr std::array<std::string_view, 3> POWER_PROFILE_PROTOCOL_REQUEST{
    framework::recordTypeName<PowerProfileRequest>(),
    framework::recordTypeName<PowerProfileSwitchRequest>(),
    framework::recordTypeName<PowerProfileSourceRequest>()};

// The responses first, then the requests.
inline constexpr std::array<std::string_view, 6> POWER_PROFILE_PROTOCOL{
    POWER_PROFILE_PROTOCOL_RESPONSE[0], POWER_PROFILE_PROTOCOL_RESPONSE[1],
    POWER_PROFILE_PROTOCOL_RESPONSE[2], POWER_PROFILE_PROTOCOL_REQUEST[0],
    POWER_PROFILE_PROTOCOL_REQUEST[1],  POWER_PROFILE_PROTOCOL_REQUEST[2]};

using PowerProfileMessage =
    std::variant<PowerProfileResponse, PowerProfileSwitchResponse, PowerProfileSourceResponse,
                 PowerProfileRequest, PowerProfileSwitchRequest, PowerProfileSourceRequest>;

// Builds the record that `typeName` names from its field map (buildRecord). A name that is none
// of POWER_PROFILE_PROTOCOL is a RecordError of kind UnregisteredType.
PowerProfileMessage buildPowerProfileMessage(std::string_view typeName,
                                             const nlohmann::ordered_json& fields);

}  // namespace tarn
