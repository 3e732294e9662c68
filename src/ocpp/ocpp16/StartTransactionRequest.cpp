/*
 * Turns a StartTransaction request into a flat JSON map keyed by field name, and builds a request
 * from such a map again.
 */
#include "ocpp/ocpp16/StartTransactionRequest.hpp"

#include "framework/util/PyText.hpp"

namespace ocpp {

Json StartTransactionRequest::exportMessage() const {
    Json exported = Json::object();
    exported["Action"] = Action().toJson();
    exported["connectorId"] = connectorId().toJson();
    // idTag goes through pyStr both here and in fromExport; the other fields keep the kind of
    // value they hold.
    exported["idTag"] = framework::pyStr(idTag().toJson());
    exported["meterStart"] = meterStart().toJson();
    exported["reservationId"] = reservationId().toJson();
    exported["timestamp"] = timestamp().toJson();
    return exported;
}

// The map's Action is not read back: the new record brings its own. reservationId is the one key
// looked up without requireKey.
StartTransactionRequest StartTransactionRequest::fromExport(const Json& exported) {
    StartTransactionRequest request;
    request.connectorId() = detail::requireKey(exported, "connectorId");
    request.idTag() = framework::pyStr(detail::requireKey(exported, "idTag"));
    request.meterStart() = detail::requireKey(exported, "meterStart");
    // Optional: the wire text leaves an empty one out, and the record's default stays.
    if (const auto it = exported.find("reservationId"); it != exported.end())
        request.reservationId() = *it;
    request.timestamp() = detail::requireKey(exported, "timestamp");
    return request;
}

}  // namespace ocpp
