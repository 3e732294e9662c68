#pragma once

#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"

namespace ocpp {

class StartTransactionResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(StartTransactionResponse, CentralSystemMessage,
        (idTagInfo,     Required, Nested<AuthorizeResponse::IdTagInfo>())
        (transactionId, Required, Text("")))
    // clang-format on

    // Takes the plain fields (transactionId) from the map and fills the own id tag info record
    // from its "idTagInfo". The argument must be a map.
    void setBody(const Json& params) override;
    void readBody(JsonReader& reader) override;
};
OCPP_RECORD_CLASS(StartTransactionResponse)

}  // namespace ocpp
