/*
 * Declares a record on ChargeboxMessage with a required status text and constants for its values.
 * The status is declared empty, so whoever builds the response has to set one.
 */
#pragma once

#include "ocpp/ocpp16/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class InstallCertificateResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_FAILED = "Failed";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";

    OCPP_RECORD(InstallCertificateResponse, ChargeboxMessage,
        (Action, Local,    Text("InstallCertificateResponse"))
        (status, Required, Text("")))
};
OCPP_RECORD_CLASS(InstallCertificateResponse)

}  // namespace ocpp
