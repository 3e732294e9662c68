#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class MeterValuesResponse : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(MeterValuesResponse, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(MeterValuesResponse)

}  // namespace ocpp
