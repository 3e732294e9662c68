/*
 * Declares a record on CentralSystemMessage that adds no fields; its class alone tells it apart.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class FirmwareStatusNotificationResponse : public CentralSystemMessage {
    OCPP_RECORD(FirmwareStatusNotificationResponse, CentralSystemMessage)
};
OCPP_RECORD_CLASS(FirmwareStatusNotificationResponse)

}  // namespace ocpp
