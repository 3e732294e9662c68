/*
 * Record of the central system's request to unlock a connector, which must name its connectorId.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class UnlockConnectorRequest : public CentralSystemMessage {
    OCPP_RECORD(UnlockConnectorRequest, CentralSystemMessage,
        (connectorId, Required, Text("")))
};
OCPP_RECORD_CLASS(UnlockConnectorRequest)

}  // namespace ocpp
