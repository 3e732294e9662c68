#pragma once
// What the payload builder asks of the Plug & Charge extension, whose messages travel wrapped in
// a DataTransfer.

#include "ocpp/ocpp16/model/RecordClass.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace ocpp {

class PncExtension {
  public:
    virtual ~PncExtension() = default;

    // The Plug & Charge message id the payload carries, or none.
    virtual std::optional<nlohmann::ordered_json> getPnCMessageIdFormPayload(
        const nlohmann::ordered_json& payload) const = 0;
    // The Plug & Charge record class for an action name (MATCHES_INCOMING_PNC); null when there
    // is none. Its fromPayload builds the record.
    virtual const RecordClass* findIncomingPnc(std::string_view action) const = 0;

    // The extension as long as Plug & Charge is not built: it recognises no payload and knows no
    // action.
    static const PncExtension& none() noexcept;
};

}  // namespace ocpp
