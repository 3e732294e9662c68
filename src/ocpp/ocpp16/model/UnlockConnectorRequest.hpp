#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class UnlockConnectorRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(UnlockConnectorRequest, CentralSystemMessage,
        (connectorId, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(UnlockConnectorRequest)

}  // namespace ocpp
