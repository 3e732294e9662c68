/*
 * Declares the charge box's answer to a SetChargingProfile request, with three texts for its
 * status.
 */
#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

// Nothing here presets a result: status stays empty text until one is assigned.
class SetChargingProfileResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_NOT_SUPPORTED = "NotSupported";

    // clang-format off
    OCPP_RECORD(SetChargingProfileResponse, ChargeboxMessage,
        (Action, Local,    Text("SetChargingProfileResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(SetChargingProfileResponse)

}  // namespace ocpp
