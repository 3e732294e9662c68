/*
 * Declares a record on CentralSystemMessage whose one field, the required text reservationId, is
 * declared with an empty text.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class CancelReservationRequest : public CentralSystemMessage {
    OCPP_RECORD(CancelReservationRequest, CentralSystemMessage,
        (reservationId, Required, Text("")))
};
OCPP_RECORD_CLASS(CancelReservationRequest)

}  // namespace ocpp
