#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class UpdateFirmwareRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(UpdateFirmwareRequest, CentralSystemMessage,
        (location,      Required, Text(""))
        (retries,       Optional, Integer(0))
        (retrieveDate,  Required, Text(""))
        (retryInterval, Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(UpdateFirmwareRequest)

}  // namespace ocpp
