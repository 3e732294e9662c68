/*
 * Declares a record on ChargeboxMessage whose only own field is the Local action name.
 */
#pragma once

#include "ocpp/ocpp16/ChargeboxMessage.hpp"

namespace ocpp {

class HeartbeatRequest : public ChargeboxMessage {
    OCPP_RECORD(HeartbeatRequest, ChargeboxMessage,
        (Action, Local, Text("Heartbeat")))
};
OCPP_RECORD_CLASS(HeartbeatRequest)

}  // namespace ocpp
