/*
 * Declares the charge box's answer to a ReserveNow request, together with the texts meant for its
 * status.
 */
#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

// Status starts as Rejected rather than empty, so an answer whose status is not set refuses the
// reservation.
class ReserveNowResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_FAULTED = "Faulted";
    static constexpr std::string_view STATUS_OCCUPIED = "Occupied";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_UNAVAILABLE = "Unavailable";

    // clang-format off
    OCPP_RECORD(ReserveNowResponse, ChargeboxMessage,
        (Action, Local,    Text("ReserveNowResponse"))
        (status, Required, Text(STATUS_REJECTED)))
    // clang-format on
};
OCPP_RECORD_CLASS(ReserveNowResponse)

}  // namespace ocpp
