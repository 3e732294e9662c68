#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class StartTransactionRequest : public ChargeboxMessage {
    // clang-format off
    OCPP_RECORD(StartTransactionRequest, ChargeboxMessage,
        (Action,        Local,    Text("StartTransaction"))
        (connectorId,   Required, Text(""))
        (idTag,         Required, Text(""))
        (meterStart,    Required, Text(""))
        (reservationId, Optional, Text(""))
        (timestamp,     Required, Text("")))
    // clang-format on

    // {"Action", "connectorId", "idTag" (as text), "meterStart", "reservationId", "timestamp"}.
    Json exportMessage() const override;
    // Rebuilds a request from its export map or its payload (which leaves out an empty
    // "reservationId"); MessageError (MissingKey) at the first missing required entry. The header
    // fields keep their construction values.
    static StartTransactionRequest fromExport(const Json& exported);
    // The same from the JSON text of either, read straight into the record;
    // JsonReader::SyntaxError when the text is not JSON.
    static StartTransactionRequest fromExportText(std::string_view text);
};
OCPP_RECORD_CLASS(StartTransactionRequest)

}  // namespace ocpp
