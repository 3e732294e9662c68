#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class TriggerMessageResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_NOT_IMPLEMENTED = "NotImplemented";

    // clang-format off
    OCPP_RECORD(TriggerMessageResponse, ChargeboxMessage,
        (Action, Local,    Text("TriggerMessageResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(TriggerMessageResponse)

}  // namespace ocpp
