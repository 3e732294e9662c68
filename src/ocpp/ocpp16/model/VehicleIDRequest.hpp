#pragma once
// DataTransfer record of the vehicle's identifier (EVCCID) for a transaction: message id
// "VehicleID"; `transactionId` (the OCPP transaction id, filled by the queue once the
// StartTransaction answer is in) and `VehicleId` travel in `data` as a JSON text written when
// the request is sent.

#include "ocpp/ocpp16/model/DataTransferRequest.hpp"

#include <string>
#include <string_view>

namespace ocpp {

class VehicleIDRequest : public DataTransferRequest {
  public:
    static constexpr std::string_view MESSAGE_ID = "VehicleID";

    // clang-format off
    OCPP_RECORD(VehicleIDRequest, DataTransferRequest,
        (transactionId, Local, NoValue())
        (VehicleId,     Local, NoValue()))
    // clang-format on

    // The transaction id (none or 0 while unknown) and the identifier ("" while unknown).
    VehicleIDRequest(const Json& transactionId, const std::string& vehicleId);

    // True for a transaction id that is neither none, "" nor 0.
    bool hasTransactionId() const;
    // "" while unknown.
    std::string vehicleId() const;

    Json toPayload() const override;
    void writePayload(PayloadWriter& writer) const override;
};
OCPP_RECORD_CLASS(VehicleIDRequest)

}  // namespace ocpp
