/*
 * Record of the central system's request to stop a transaction; the one field it declares,
 * transactionId, is required.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class RemoteStopTransactionRequest : public CentralSystemMessage {
    OCPP_RECORD(RemoteStopTransactionRequest, CentralSystemMessage,
        (transactionId, Required, Text("")))
};
OCPP_RECORD_CLASS(RemoteStopTransactionRequest)

}  // namespace ocpp
