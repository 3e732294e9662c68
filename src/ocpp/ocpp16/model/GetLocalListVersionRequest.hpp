#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class GetLocalListVersionRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(GetLocalListVersionRequest, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(GetLocalListVersionRequest)

}  // namespace ocpp
