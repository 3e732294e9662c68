#pragma once
// DataTransfer record of the total costs of a session for the cloud terminal.
// Stand-in: its own fields belong to the payment data transfers; until they are built it is a
// plain DataTransfer request of its own class, so that the transaction tables can name it.

#include "ocpp/ocpp16/DataTransferRequest.hpp"

namespace ocpp {

class TotalCostsRequest : public DataTransferRequest {
    // clang-format off
    OCPP_RECORD(TotalCostsRequest, DataTransferRequest)
    // clang-format on
};
OCPP_RECORD_CLASS(TotalCostsRequest)

}  // namespace ocpp
