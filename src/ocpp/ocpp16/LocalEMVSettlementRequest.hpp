#pragma once
// DataTransfer record of the settlement of a payment-card session.
// Stand-in: its own fields belong to the payment data transfers; until they are built it is a
// plain DataTransfer request of its own class, so that the transaction tables can name it.

#include "ocpp/ocpp16/DataTransferRequest.hpp"

namespace ocpp {

class LocalEMVSettlementRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(LocalEMVSettlementRequest, DataTransferRequest)
    // clang-format on
};
OCPP_RECORD_CLASS(LocalEMVSettlementRequest)

}  // namespace ocpp
