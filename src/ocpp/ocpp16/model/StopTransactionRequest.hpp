#pragma once

#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"

#include <string_view>

namespace ocpp {

class StopTransactionRequest : public ChargeboxMessage {
  public:
    static constexpr std::string_view REASON_EMERGENCY_STOP = "EmergencyStop";
    static constexpr std::string_view REASON_EV_DISCONNECTED = "EVDisconnected";
    static constexpr std::string_view REASON_HARD_RESET = "HardReset";
    static constexpr std::string_view REASON_LOCAL = "Local";
    static constexpr std::string_view REASON_OTHER = "Other";
    static constexpr std::string_view REASON_POWER_LOSS = "PowerLoss";
    static constexpr std::string_view REASON_REBOOT = "Reboot";
    static constexpr std::string_view REASON_REMOTE = "Remote";
    static constexpr std::string_view REASON_SOFT_RESET = "SoftReset";
    static constexpr std::string_view REASON_UNLOCK_COMMAND = "UnlockCommand";
    static constexpr std::string_view REASON_DE_AUTHORIZED = "DeAuthorized";

    // transactionData: empty text, or a list of MeterValuesRequest::MeterValueList records
    // (after fromExport: the list of their maps).
    // clang-format off
    OCPP_RECORD(StopTransactionRequest, ChargeboxMessage,
        (Action,          Local,    Text("StopTransaction"))
        (transactionId,   Required, Text(""))
        (idTag,           Optional, Text(""))
        (timestamp,       Required, Text(""))
        (meterStop,       Required, Text(""))
        (reason,          Optional, Text(""))
        (transactionData, Optional, Text("")))
    // clang-format on

    // Transaction data rebuilt from an export is a list of maps: they go out exactly as the meter
    // value records they came from (empty optional entries left out), not as stored.
    Json toPayload() const override;
    void writePayload(PayloadWriter& writer) const override;

    // {"Action", "transactionId", "idTag", "timestamp", "meterStop", "reason", "transactionData"};
    // a list of meter value records is exported as the list of their maps.
    Json exportMessage() const override;
    // Rebuilds a request from its export map; MessageError (MissingKey) at the first missing
    // entry, "reason" first. The transaction data stays a list of maps.
    static StopTransactionRequest fromExport(const Json& exported);
};
OCPP_RECORD_CLASS(StopTransactionRequest)

}  // namespace ocpp
