#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class ClearChargingProfileResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_UNKNOWN = "Unknown";

    // clang-format off
    OCPP_RECORD(ClearChargingProfileResponse, ChargeboxMessage,
        (Action, Local,    Text("ClearChargingProfileResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ClearChargingProfileResponse)

}  // namespace ocpp
