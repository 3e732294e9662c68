#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class ChangeAvailabilityResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_SCHEDULED = "Scheduled";

    // clang-format off
    OCPP_RECORD(ChangeAvailabilityResponse, ChargeboxMessage,
        (Action, Local,    Text("ChangeAvailabilityResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ChangeAvailabilityResponse)

}  // namespace ocpp
