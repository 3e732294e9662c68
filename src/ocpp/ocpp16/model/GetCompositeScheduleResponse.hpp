#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class GetCompositeScheduleResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    // clang-format off
    OCPP_RECORD(GetCompositeScheduleResponse, ChargeboxMessage,
        (Action,           Local,    Text("GetCompositeScheduleResponse"))
        (status,           Required, Text(""))
        (connectorId,      Optional, Text(""))
        (scheduleStart,    Optional, Text(""))
        (chargingSchedule, Optional, EmptyList()))
    // clang-format on
};
OCPP_RECORD_CLASS(GetCompositeScheduleResponse)

}  // namespace ocpp
