#pragma once
// Building a message record from a payload received from the central system.

#include "ocpp/ocpp16/model/Node.hpp"
#include "ocpp/ocpp16/model/PncExtension.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace ocpp {

// A new record of the class that `action` names in MATCHES_INCOMING ("ResetRequest",
// "AuthorizeResponse"), filled by its setBody from `payload`. A payload that the Plug & Charge
// extension recognises (by its message id, or by `containedAction`, the action wrapped in a
// DataTransfer) is built by the extension; when the extension cannot build it for a missing
// attribute or an invalid value, the plain record is built instead.
//
// MessageError (InvalidValue, no text) when no record class fits; errors of the record's setBody
// reach the caller.
std::unique_ptr<Node> buildJsonMessage(
    const Json& payload, std::string_view action,
    std::optional<std::string_view> containedAction = std::nullopt,
    const PncExtension& pnc = PncExtension::none());

}  // namespace ocpp
