/*
 * Record of the charge point's answer to an UpdateFirmware request; it declares only its Action
 * text.
 */
#pragma once

#include "ocpp/ocpp16/ChargeboxMessage.hpp"

namespace ocpp {

class UpdateFirmwareResponse : public ChargeboxMessage {
    OCPP_RECORD(UpdateFirmwareResponse, ChargeboxMessage,
        (Action, Local, Text("UpdateFirmwareResponse")))
};
OCPP_RECORD_CLASS(UpdateFirmwareResponse)

}  // namespace ocpp
