#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class DiagnosticsStatusNotificationResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(DiagnosticsStatusNotificationResponse, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(DiagnosticsStatusNotificationResponse)

}  // namespace ocpp
