#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class UnlockConnectorResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_UNLOCKED = "Unlocked";
    static constexpr std::string_view STATUS_UNLOCK_FAILED = "UnlockFailed";
    static constexpr std::string_view STATUS_NOT_SUPPORTED = "NotSupported";
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    // clang-format off
    OCPP_RECORD(UnlockConnectorResponse, ChargeboxMessage,
        (Action, Local,    Text("UnlockConnectorResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(UnlockConnectorResponse)

}  // namespace ocpp
