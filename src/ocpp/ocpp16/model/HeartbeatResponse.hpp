#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class HeartbeatResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(HeartbeatResponse, CentralSystemMessage,
        (currentTime, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(HeartbeatResponse)

}  // namespace ocpp
