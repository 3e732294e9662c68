/*
 * Declares a record on CentralSystemMessage that adds no fields of its own.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class ClearCacheRequest : public CentralSystemMessage {
    OCPP_RECORD(ClearCacheRequest, CentralSystemMessage)
};
OCPP_RECORD_CLASS(ClearCacheRequest)

}  // namespace ocpp
