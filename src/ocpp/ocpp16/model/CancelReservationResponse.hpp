#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class CancelReservationResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    // clang-format off
    OCPP_RECORD(CancelReservationResponse, ChargeboxMessage,
        (Action, Local,    Text("CancelReservationResponse"))
        (status, Required, Text(STATUS_REJECTED)))
    // clang-format on
};
OCPP_RECORD_CLASS(CancelReservationResponse)

}  // namespace ocpp
