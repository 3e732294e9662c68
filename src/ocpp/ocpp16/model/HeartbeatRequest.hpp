#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class HeartbeatRequest : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(HeartbeatRequest, ChargeboxMessage,
        (Action, Local, Text("Heartbeat")))
    // clang-format on
};
OCPP_RECORD_CLASS(HeartbeatRequest)

}  // namespace ocpp
