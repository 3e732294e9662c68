#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class InstallCertificateResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_FAILED = "Failed";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    // clang-format off
    OCPP_RECORD(InstallCertificateResponse, ChargeboxMessage,
        (Action, Local,    Text("InstallCertificateResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(InstallCertificateResponse)

}  // namespace ocpp
