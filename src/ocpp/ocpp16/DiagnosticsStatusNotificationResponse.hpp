/*
 * Declares a record on CentralSystemMessage without own fields, so it carries no status back.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class DiagnosticsStatusNotificationResponse : public CentralSystemMessage {
    OCPP_RECORD(DiagnosticsStatusNotificationResponse, CentralSystemMessage)
};
OCPP_RECORD_CLASS(DiagnosticsStatusNotificationResponse)

}  // namespace ocpp
