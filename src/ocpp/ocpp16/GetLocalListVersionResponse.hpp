/*
 * Declares a record on ChargeboxMessage with its action name as a Local field and a required
 * integer listVersion, declared with 0.
 */
#pragma once

#include "ocpp/ocpp16/ChargeboxMessage.hpp"

namespace ocpp {

class GetLocalListVersionResponse : public ChargeboxMessage {
    OCPP_RECORD(GetLocalListVersionResponse, ChargeboxMessage,
        (Action,      Local,    Text("GetLocalListVersionResponse"))
        (listVersion, Required, Integer(0)))
};
OCPP_RECORD_CLASS(GetLocalListVersionResponse)

}  // namespace ocpp
