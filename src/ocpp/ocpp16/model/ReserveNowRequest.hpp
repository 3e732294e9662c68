/*
 * Declares the ReserveNow request from the central system: four required fields and an optional
 * parentIdTag, which start as empty text until a payload fills them.
 */
#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class ReserveNowRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(ReserveNowRequest, CentralSystemMessage,
        (connectorId,   Required, Text(""))
        (expiryDate,    Required, Text(""))
        (idTag,         Required, Text(""))
        (reservationId, Required, Text(""))
        (parentIdTag,   Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ReserveNowRequest)

}  // namespace ocpp
