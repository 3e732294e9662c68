#pragma once
// DataTransfer record of the settlement of a payment-card session. The payment fields travel in `data` as a
// JSON text written when the request is sent: `paymentData` (a map) with `transactionId`, the
// OCPP transaction id the StartTransaction answer fills in (none until then).

#include "ocpp/ocpp16/model/DataTransferRequest.hpp"

namespace ocpp {

class LocalEMVSettlementRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(LocalEMVSettlementRequest, DataTransferRequest,
        (transactionId, Local, NoValue())
        (paymentData,   Local, NoValue()))
    // clang-format on

    Json toPayload() const override;
    void writePayload(PayloadWriter& writer) const override;
};
OCPP_RECORD_CLASS(LocalEMVSettlementRequest)

}  // namespace ocpp
