#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

namespace ocpp {

class RemoteStartTransactionRequest : public CentralSystemMessage {
  public:
    using ChargingProfile = SetChargingProfileRequest::ChargingProfile;

    // chargingProfile: empty text unless the request carries one; then a ChargingProfile record.
    // clang-format off
    OCPP_RECORD(RemoteStartTransactionRequest, CentralSystemMessage,
        (connectorId,     Optional, Text(""))
        (idTag,           Required, Text(""))
        (chargingProfile, Optional, Text("")))
    // clang-format on

    // The profile the request carries; null when none.
    const ChargingProfile* profile() const;

    void setBody(const Json& params) override;
    void readBody(JsonReader& reader) override;
};
OCPP_RECORD_CLASS(RemoteStartTransactionRequest)

}  // namespace ocpp
