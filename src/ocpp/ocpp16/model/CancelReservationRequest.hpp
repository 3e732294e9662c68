#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class CancelReservationRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(CancelReservationRequest, CentralSystemMessage,
        (reservationId, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(CancelReservationRequest)

}  // namespace ocpp
