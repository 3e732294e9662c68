#pragma once
// DataTransfer record of the total costs of a session for the cloud terminal. The payment fields travel in `data` as a
// JSON text written when the request is sent: `paymentData` (a map) with `transactionId`, the
// OCPP transaction id the StartTransaction answer fills in (none until then).

#include "ocpp/ocpp16/model/DataTransferRequest.hpp"

namespace ocpp {

class TotalCostsRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(TotalCostsRequest, DataTransferRequest,
        (transactionId, Local, NoValue())
        (paymentData,   Local, NoValue()))
    // clang-format on

    Json toPayload() const override;
    void writePayload(PayloadWriter& writer) const override;
};
OCPP_RECORD_CLASS(TotalCostsRequest)

}  // namespace ocpp
