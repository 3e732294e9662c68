#pragma once
// DataTransfer response, sent by either side. Built as a charge-point message: it carries the
// seven header fields.

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class DataTransferResponse : public CentralSystemMessage, public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
    static constexpr std::string_view STATUS_REJECTED = "Rejected";
    static constexpr std::string_view STATUS_UNKNOWN_MESSAGE_ID = "UnknownMessageId";
    static constexpr std::string_view STATUS_UNKNOWN_VENDOR_ID = "UnknownVendorId";

    // clang-format off
    OCPP_RECORD_2(DataTransferResponse, ChargeboxMessage, CentralSystemMessage, ChargeboxMessage,
        (Action, Local,    Text("DataTransferResponse"))
        (data,   Optional, Text(""))
        (status, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(DataTransferResponse)

}  // namespace ocpp
