/*
 * Declares a record on ChargeboxMessage with its action name as a Local field and an optional file
 * name.
 */
#pragma once

#include "ocpp/ocpp16/ChargeboxMessage.hpp"

namespace ocpp {

class GetDiagnosticsResponse : public ChargeboxMessage {
    OCPP_RECORD(GetDiagnosticsResponse, ChargeboxMessage,
        (Action,   Local,    Text("GetDiagnosticsResponse"))
        (fileName, Optional, Text("")))
};
OCPP_RECORD_CLASS(GetDiagnosticsResponse)

}  // namespace ocpp
