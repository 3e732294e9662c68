#pragma once
// DataTransfer record of the pre-authorization of a payment card. The payment fields travel in `data` as a
// JSON text written when the request is sent: `paymentData` (a map) with `transactionId`, the
// OCPP transaction id the StartTransaction answer fills in (none until then).

#include "ocpp/ocpp16/model/DataTransferRequest.hpp"

namespace ocpp {

class LocalEMVPreAuthorizationRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(LocalEMVPreAuthorizationRequest, DataTransferRequest,
        (transactionId, Local, NoValue())
        (paymentData,   Local, NoValue()))
    // clang-format on

    Json toPayload() const override;
    void writePayload(PayloadWriter& writer) const override;
};
OCPP_RECORD_CLASS(LocalEMVPreAuthorizationRequest)

}  // namespace ocpp
