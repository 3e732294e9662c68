#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class StatusNotificationResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(StatusNotificationResponse, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(StatusNotificationResponse)

}  // namespace ocpp
