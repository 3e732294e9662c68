/*
 * Declares a record on CentralSystemMessage that needs no fields to ask its question.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class GetLocalListVersionRequest : public CentralSystemMessage {
    OCPP_RECORD(GetLocalListVersionRequest, CentralSystemMessage)
};
OCPP_RECORD_CLASS(GetLocalListVersionRequest)

}  // namespace ocpp
