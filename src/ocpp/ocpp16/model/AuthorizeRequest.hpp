#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class AuthorizeRequest : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(AuthorizeRequest, ChargeboxMessage,
        (Action, Local,    Text("Authorize"))
        (idTag,  Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(AuthorizeRequest)

}  // namespace ocpp
