#include "ocpp/ocpp16/model/LocalEMVPreAuthorizationRequest.hpp"
#include "ocpp/ocpp16/model/LocalEMVSettlementRequest.hpp"
#include "ocpp/ocpp16/model/TotalCostsRequest.hpp"

#include "ocpp/ocpp16/model/PayloadWriter.hpp"

namespace ocpp {

namespace {

Json paymentPayload(const Node& record) {
    const Value& stored = record.field("paymentData");
    Json data = stored.isJson() && stored.json().is_object() ? stored.json() : Json::object();
    // The transaction id goes as text, "None" while the transaction has none (the request
    // queue writes the number into a held-back record once it is known).
    const Value& id = record.field("transactionId");
    const Json known = id.isJson() ? id.json() : Json();
    data["transactionId"] = known.is_string() ? known
                            : known.is_null() ? Json("None")
                                              : Json(known.dump());
    Json out = Json::object();
    out["vendorId"] = record.field("vendorId").toPayload();
    out["messageId"] = record.field("messageId").toPayload();
    out["data"] = data.dump();
    return out;
}

}  // namespace

Json LocalEMVPreAuthorizationRequest::toPayload() const { return paymentPayload(*this); }
Json LocalEMVSettlementRequest::toPayload() const { return paymentPayload(*this); }
Json TotalCostsRequest::toPayload() const { return paymentPayload(*this); }

void LocalEMVPreAuthorizationRequest::writePayload(PayloadWriter& writer) const {
    writer.json(paymentPayload(*this));
}
void LocalEMVSettlementRequest::writePayload(PayloadWriter& writer) const {
    writer.json(paymentPayload(*this));
}
void TotalCostsRequest::writePayload(PayloadWriter& writer) const {
    writer.json(paymentPayload(*this));
}

}  // namespace ocpp
