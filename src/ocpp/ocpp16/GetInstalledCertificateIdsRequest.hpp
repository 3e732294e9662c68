/*
 * Declares a record on CentralSystemMessage with one required text, certificateType, which is not
 * limited to known values here.
 */
#pragma once

#include "ocpp/ocpp16/CentralSystemMessage.hpp"

namespace ocpp {

class GetInstalledCertificateIdsRequest : public CentralSystemMessage {
    OCPP_RECORD(GetInstalledCertificateIdsRequest, CentralSystemMessage,
        (certificateType, Required, Text("")))
};
OCPP_RECORD_CLASS(GetInstalledCertificateIdsRequest)

}  // namespace ocpp
