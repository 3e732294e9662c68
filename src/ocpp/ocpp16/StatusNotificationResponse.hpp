/*
 * Record of the answer to a StatusNotification request; it declares no fields beyond those of its
 * base.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class StatusNotificationResponse : public CentralSystemMessage {
    OCPP_RECORD(StatusNotificationResponse, CentralSystemMessage)
};
OCPP_RECORD_CLASS(StatusNotificationResponse)

}  // namespace ocpp
