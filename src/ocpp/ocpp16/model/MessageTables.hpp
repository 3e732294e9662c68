#pragma once
// Dispatch tables of the OCPP 1.6 message model.

#include "ocpp/ocpp16/model/Node.hpp"
#include "ocpp/ocpp16/model/RecordClassTable.hpp"

#include <array>
#include <span>

namespace ocpp {

// Record classes built from received payloads, under their class names ("ResetRequest",
// "AuthorizeResponse"); every one is a CentralSystemMessage.
extern const RecordClassTable MATCHES_INCOMING;
// The charger's transaction-related outgoing requests, under their action names.
extern const RecordClassTable MATCHES_OUTGOING_ACTION;
// StartTransactionRequest, StopTransactionRequest.
extern const std::array<const RecordClass*, 2> TRANSACTION_START_STOP_REQUESTS;
// The transaction requests and their responses, and the payment and cost data transfers.
extern const std::array<const RecordClass*, 9> TRANSACTION_RELATED_MESSAGES;

// Whether the record's own class (not a base class) is one of `classes`.
bool isOwnClassIn(std::span<const RecordClass* const> classes, const Node& record) noexcept;

}  // namespace ocpp
