/*
 * Declares a record on CentralSystemMessage in which only location is required; the retry and time
 * fields are optional and are declared as texts, not numbers.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class GetDiagnosticsRequest : public CentralSystemMessage {
    OCPP_RECORD(GetDiagnosticsRequest, CentralSystemMessage,
        (location,      Required, Text(""))
        (retries,       Optional, Text(""))
        (retryInterval, Optional, Text(""))
        (startTime,     Optional, Text(""))
        (stopTime,      Optional, Text("")))
};
OCPP_RECORD_CLASS(GetDiagnosticsRequest)

}  // namespace ocpp
