#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class GetConfigurationRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(GetConfigurationRequest, CentralSystemMessage,
        (key, Optional, EmptyList()))
    // clang-format on

    // `key` becomes the payload's "key" list as received; any other value (none when the key is
    // missing) becomes a list of that one value. No other entry is read; no value changes nothing.
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(GetConfigurationRequest)

}  // namespace ocpp
