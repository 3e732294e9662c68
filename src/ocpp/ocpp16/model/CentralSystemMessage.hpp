#pragma once
// Base of the messages that the central system sends: its requests to the charge point and its
// answers to the charge point's requests. Every record the payload builder makes is one.

#include "ocpp/ocpp16/model/OcppRecord.hpp"

namespace ocpp {

class CentralSystemMessage : public virtual Node {
    // clang-format off
    OCPP_RECORD(CentralSystemMessage, Node,
        (MessageID, Local, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(CentralSystemMessage)

}  // namespace ocpp
