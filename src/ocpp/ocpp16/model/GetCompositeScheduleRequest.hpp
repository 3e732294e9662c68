#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class GetCompositeScheduleRequest : public CentralSystemMessage {
  public:
    static constexpr std::string_view CHARGING_RATE_UNIT_W = "W";
    static constexpr std::string_view CHARGING_RATE_UNIT_A = "A";

    // clang-format off
    OCPP_RECORD(GetCompositeScheduleRequest, CentralSystemMessage,
        (connectorId,      Required, Text(""))
        (duration,         Required, Text(""))
        (chargingRateUnit, Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(GetCompositeScheduleRequest)

}  // namespace ocpp
