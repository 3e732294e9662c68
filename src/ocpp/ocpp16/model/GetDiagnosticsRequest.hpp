#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class GetDiagnosticsRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(GetDiagnosticsRequest, CentralSystemMessage,
        (location,      Required, Text(""))
        (retries,       Optional, Text(""))
        (retryInterval, Optional, Text(""))
        (startTime,     Optional, Text(""))
        (stopTime,      Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(GetDiagnosticsRequest)

}  // namespace ocpp
