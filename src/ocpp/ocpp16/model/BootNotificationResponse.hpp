#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class BootNotificationResponse : public CentralSystemMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_PENDING = "Pending";

    // heartbeatInterval is the interval's OCPP 1.5 name; it is no OCPP 1.6 payload field.
    // clang-format off
    OCPP_RECORD(BootNotificationResponse, CentralSystemMessage,
        (status,            Required, Text(""))
        (heartbeatInterval, Local,    Integer(0))
        (interval,          Required, Integer(0))
        (currentTime,       Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(BootNotificationResponse)

}  // namespace ocpp
