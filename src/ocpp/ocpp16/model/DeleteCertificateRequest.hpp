#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/CertificateHashDataType.hpp"

namespace ocpp {

class DeleteCertificateRequest : public CentralSystemMessage {
    // certificateHashData: none until setBody puts a CertificateHashDataType record there.
    // clang-format off
    OCPP_RECORD(DeleteCertificateRequest, CentralSystemMessage,
        (certificateHashData, Required, NoValue()))
    // clang-format on

    // certificateHashData becomes a CertificateHashDataType built from the payload's entry (none
    // when the key is missing).
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(DeleteCertificateRequest)

}  // namespace ocpp
