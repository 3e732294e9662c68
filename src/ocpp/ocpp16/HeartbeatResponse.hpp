/*
 * Declares a record on CentralSystemMessage with one required field, currentTime, held as unparsed
 * text.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class HeartbeatResponse : public CentralSystemMessage {
    OCPP_RECORD(HeartbeatResponse, CentralSystemMessage,
        (currentTime, Required, Text("")))
};
OCPP_RECORD_CLASS(HeartbeatResponse)

}  // namespace ocpp
