#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class GetDiagnosticsResponse : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(GetDiagnosticsResponse, ChargeboxMessage,
        (Action,   Local,    Text("GetDiagnosticsResponse"))
        (fileName, Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(GetDiagnosticsResponse)

}  // namespace ocpp
