/*
 * Defines a central-system message record whose class body holds only the record macro.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class MeterValuesResponse : public CentralSystemMessage {
    OCPP_RECORD(MeterValuesResponse, CentralSystemMessage)
};
OCPP_RECORD_CLASS(MeterValuesResponse)

}  // namespace ocpp
