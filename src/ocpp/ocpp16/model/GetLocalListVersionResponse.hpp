#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class GetLocalListVersionResponse : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(GetLocalListVersionResponse, ChargeboxMessage,
        (Action,      Local,    Text("GetLocalListVersionResponse"))
        (listVersion, Required, Integer(0)))
    // clang-format on
};
OCPP_RECORD_CLASS(GetLocalListVersionResponse)

}  // namespace ocpp
