#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class RemoteStartTransactionRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(RemoteStartTransactionRequest, CentralSystemMessage,
        (connectorId, Optional, Text(""))
        (idTag,       Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(RemoteStartTransactionRequest)

}  // namespace ocpp
