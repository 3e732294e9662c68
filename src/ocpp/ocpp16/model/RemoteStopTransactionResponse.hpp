#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class RemoteStopTransactionResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    // clang-format off
    OCPP_RECORD(RemoteStopTransactionResponse, ChargeboxMessage,
        (Action, Local,    Text("RemoteStopTransactionResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(RemoteStopTransactionResponse)

}  // namespace ocpp
