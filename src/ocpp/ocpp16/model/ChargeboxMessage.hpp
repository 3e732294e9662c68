#pragma once
// Base of the messages that the charge point sends: its requests and its answers to the central
// system's requests. Carries the seven header fields.

#include "ocpp/ocpp16/model/OcppRecord.hpp"

namespace ocpp {

class ChargeboxMessage : public virtual Node {
    // clang-format off
    OCPP_RECORD(ChargeboxMessage, Node,
        (chargeBoxIdentity, Local, Text(""))
        (Address,           Local, Text(""))
        (To,                Local, Text(""))
        (MessageID,         Local, Text(""))
        (ReplyTo,           Local, Text(""))
        (RelatesTo,         Local, Text(""))
        (urn,               Local, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ChargeboxMessage)

}  // namespace ocpp
