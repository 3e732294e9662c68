#include "ocpp/ocpp16/StartTransactionRequest.hpp"

#include "framework/util/PyText.hpp"

namespace ocpp {

Json StartTransactionRequest::exportMessage() const {
    Json exported = Json::object();
    exported["Action"] = Action().toJson();
    exported["connectorId"] = connectorId().toJson();
    exported["idTag"] = framework::pyStr(idTag().toJson());
    exported["meterStart"] = meterStart().toJson();
    exported["reservationId"] = reservationId().toJson();
    exported["timestamp"] = timestamp().toJson();
    return exported;
}

StartTransactionRequest StartTransactionRequest::fromExport(const Json& exported) {
    const Json& reservation = detail::requireKey(exported, "reservationId");
    StartTransactionRequest request;
    request.connectorId() = detail::requireKey(exported, "connectorId");
    request.idTag() = framework::pyStr(detail::requireKey(exported, "idTag"));
    request.meterStart() = detail::requireKey(exported, "meterStart");
    request.reservationId() = reservation;
    request.timestamp() = detail::requireKey(exported, "timestamp");
    return request;
}

}  // namespace ocpp
