#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class ChangeConfigurationResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_REBOOT_REQUIRED = "RebootRequired";
    static constexpr std::string_view STATUS_NOT_SUPPORTED = "NotSupported";

    // clang-format off
    OCPP_RECORD(ChangeConfigurationResponse, ChargeboxMessage,
        (Action, Local,    Text("ChangeConfigurationResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ChangeConfigurationResponse)

}  // namespace ocpp
