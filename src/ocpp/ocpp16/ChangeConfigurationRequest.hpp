/*
 * Declares a record on CentralSystemMessage with two required texts, a key and its value, both
 * declared empty.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class ChangeConfigurationRequest : public CentralSystemMessage {
    OCPP_RECORD(ChangeConfigurationRequest, CentralSystemMessage,
        (key,   Required, Text(""))
        (value, Required, Text("")))
};
OCPP_RECORD_CLASS(ChangeConfigurationRequest)

}  // namespace ocpp
