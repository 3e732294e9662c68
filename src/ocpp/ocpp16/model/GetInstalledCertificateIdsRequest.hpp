#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

namespace ocpp {

class GetInstalledCertificateIdsRequest : public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD(GetInstalledCertificateIdsRequest, CentralSystemMessage,
        (certificateType, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(GetInstalledCertificateIdsRequest)

}  // namespace ocpp
