#pragma once
// DataTransfer record of the pre-authorization of a payment card.
// Stand-in: its own fields belong to the payment data transfers; until they are built it is a
// plain DataTransfer request of its own class, so that the transaction tables can name it.

#include "ocpp/ocpp16/DataTransferRequest.hpp"

namespace ocpp {

class LocalEMVPreAuthorizationRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(LocalEMVPreAuthorizationRequest, DataTransferRequest)
    // clang-format on
};
OCPP_RECORD_CLASS(LocalEMVPreAuthorizationRequest)

}  // namespace ocpp
