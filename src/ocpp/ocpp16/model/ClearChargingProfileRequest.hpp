#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class ClearChargingProfileRequest : public CentralSystemMessage {
  public:
    static constexpr std::string_view CHARGING_PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE =
        "ChargePointMaxProfile";
    static constexpr std::string_view CHARGING_PROFILE_PURPOSE_TX_DEFAULT_PROFILE =
        "TxDefaultProfile";
    static constexpr std::string_view CHARGING_PROFILE_PURPOSE_TX_PROFILE = "TxProfile";

    // clang-format off
    OCPP_RECORD(ClearChargingProfileRequest, CentralSystemMessage,
        (id,                     Optional, Text(""))
        (connectorId,            Optional, Text(""))
        (chargingProfilePurpose, Optional, Text(""))
        (stackLevel,             Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ClearChargingProfileRequest)

}  // namespace ocpp
