#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class ChangeConfigurationRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(ChangeConfigurationRequest, CentralSystemMessage,
        (key,   Required, Text(""))
        (value, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ChangeConfigurationRequest)

}  // namespace ocpp
