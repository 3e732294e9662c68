#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class BootNotificationRequest : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(BootNotificationRequest, ChargeboxMessage,
        (Action,                  Local,    Text("BootNotification"))
        (chargePointVendor,       Required, Text(""))
        (chargePointModel,        Required, Text(""))
        (chargePointSerialNumber, Optional, Text(""))
        (chargeBoxSerialNumber,   Optional, Text(""))
        (firmwareVersion,         Optional, Text(""))
        (iccid,                   Optional, Text(""))
        (imsi,                    Optional, Text(""))
        (meterType,               Optional, Text(""))
        (meterSerialNumber,       Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(BootNotificationRequest)

}  // namespace ocpp
