#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class RemoteStopTransactionRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(RemoteStopTransactionRequest, CentralSystemMessage,
        (transactionId, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(RemoteStopTransactionRequest)

}  // namespace ocpp
