/*
 * Record of the central system's request to start a transaction: idTag is required, connectorId
 * may be left out.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class RemoteStartTransactionRequest : public CentralSystemMessage {
    OCPP_RECORD(RemoteStartTransactionRequest, CentralSystemMessage,
        (connectorId, Optional, Text(""))
        (idTag,       Required, Text("")))
};
OCPP_RECORD_CLASS(RemoteStartTransactionRequest)

}  // namespace ocpp
