#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class ClearCacheRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(ClearCacheRequest, CentralSystemMessage)
    // clang-format on
};
OCPP_RECORD_CLASS(ClearCacheRequest)

}  // namespace ocpp
