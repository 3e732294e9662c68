#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class InstallCertificateRequest : public CentralSystemMessage {
  public:
    static constexpr std::string_view CENTRAL_SYSTEM_ROOT_CERTIFICATE =
        "CentralSystemRootCertificate";
    static constexpr std::string_view MANUFACTURER_ROOT_CERTIFICATE = "ManufacturerRootCertificate";

    // clang-format off
    OCPP_RECORD(InstallCertificateRequest, CentralSystemMessage,
        (certificateType, Required, Text(""))
        (certificate,     Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(InstallCertificateRequest)

}  // namespace ocpp
