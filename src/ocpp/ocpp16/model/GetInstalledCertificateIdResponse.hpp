#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class GetInstalledCertificateIdResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_NOT_FOUND = "NotFound";

    // clang-format off
    OCPP_RECORD(GetInstalledCertificateIdResponse, ChargeboxMessage,
        (Action,              Local,    Text("GetInstalledCertificateIdResponse"))
        (status,              Required, Text(""))
        (certificateHashData, Optional, EmptyList()))
    // clang-format on
};
OCPP_RECORD_CLASS(GetInstalledCertificateIdResponse)

}  // namespace ocpp
