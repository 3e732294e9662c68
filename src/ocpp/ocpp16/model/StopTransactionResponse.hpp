#pragma once

#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"

namespace ocpp {

class StopTransactionResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(StopTransactionResponse, CentralSystemMessage,
        (idTagInfo, Optional, Nested<AuthorizeResponse::IdTagInfo>()))
    // clang-format on

    // Fills the own id tag info record from the map's "idTagInfo"; with no value nothing changes.
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(StopTransactionResponse)

}  // namespace ocpp
