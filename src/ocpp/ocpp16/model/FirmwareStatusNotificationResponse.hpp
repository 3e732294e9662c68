#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class FirmwareStatusNotificationResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(FirmwareStatusNotificationResponse, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(FirmwareStatusNotificationResponse)

}  // namespace ocpp
