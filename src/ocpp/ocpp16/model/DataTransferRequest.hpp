#pragma once
// DataTransfer request, sent by either side. Built as a central-system message: of the header
// fields it carries MessageID only.

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class DataTransferRequest : public CentralSystemMessage, public ChargeboxMessage {
  public:
    static constexpr std::string_view MESSAGE_ID_TARIFF_INFO = "TariffInformation";
    static constexpr std::string_view MESSAGE_ID_RECEIPT = "Receipt";

    // clang-format off
    OCPP_RECORD_2(DataTransferRequest, CentralSystemMessage, CentralSystemMessage, ChargeboxMessage,
        (Action,    Local,    Text("DataTransfer"))
        (vendorId,  Required, Text(""))
        (messageId, Optional, Text(""))
        (data,      Optional, Text("")))
    // clang-format on

    // Sets vendorId, messageId and data from the map, none for a missing key; no value changes
    // nothing, another non-map is a MessageError.
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(DataTransferRequest)

}  // namespace ocpp
