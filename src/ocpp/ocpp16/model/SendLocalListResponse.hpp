/*
 * Declares the charge box's answer to a SendLocalList request, with four texts for its status.
 */
#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

// Status is empty text until it is set, unlike in ReserveNowResponse, so no result is implied by
// default.
class SendLocalListResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_FAILED = "Failed";
    static constexpr std::string_view STATUS_NOT_SUPPORTED = "NotSupported";
    static constexpr std::string_view STATUS_VERSION_MISMATCH = "VersionMismatch";

    // clang-format off
    OCPP_RECORD(SendLocalListResponse, ChargeboxMessage,
        (Action, Local,    Text("SendLocalListResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(SendLocalListResponse)

}  // namespace ocpp
