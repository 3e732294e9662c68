#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class UpdateFirmwareResponse : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(UpdateFirmwareResponse, ChargeboxMessage,
        (Action, Local, Text("UpdateFirmwareResponse")))
    // clang-format on
};
OCPP_RECORD_CLASS(UpdateFirmwareResponse)

}  // namespace ocpp
