#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class DeleteCertificateResponse : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_FAILED = "Failed";
    static constexpr std::string_view STATUS_NOT_FOUND = "NotFound";

    // clang-format off
    OCPP_RECORD(DeleteCertificateResponse, ChargeboxMessage,
        (Action, Local,    Text("DeleteCertificateResponse"))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(DeleteCertificateResponse)

}  // namespace ocpp
