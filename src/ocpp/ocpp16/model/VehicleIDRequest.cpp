/*
 * Keeps the transaction id and the vehicle's identifier as separate fields and joins them only in
 * toPayload, which nests them as a JSON text inside the outer JSON object.
 */
#include "ocpp/ocpp16/model/VehicleIDRequest.hpp"

#include "ocpp/ocpp16/model/PayloadWriter.hpp"

namespace ocpp {

VehicleIDRequest::VehicleIDRequest(const Json& id, const std::string& vehicle) : VehicleIDRequest() {
    messageId() = std::string(MESSAGE_ID);
    transactionId() = id;
    VehicleId() = vehicle;
}

bool VehicleIDRequest::hasTransactionId() const {
    const Value& id = field("transactionId");
    if (!id.isJson()) return false;
    const Json& j = id.json();
    if (j.is_null()) return false;
    if (j.is_string()) return !j.get_ref<const std::string&>().empty();
    // Any numeric zero counts as no id: 17 gives true, 0 and 0.0 give false.
    if (j.is_number()) return j.get<double>() != 0.0;
    return !j.empty();
}

std::string VehicleIDRequest::vehicleId() const {
    const Value& v = field("VehicleId");
    return v.isText() ? std::string(v.text()) : std::string();
}

Json VehicleIDRequest::toPayload() const {
    const Value& id = field("transactionId");
    Json data = Json::object();
    // An id field that holds no JSON value is written as null, so the key is present either way.
    data["transactionId"] = id.isJson() ? id.json() : Json();
    data["vehicleId"] = vehicleId();
    Json out = Json::object();
    out["vendorId"] = field("vendorId").toPayload();
    out["messageId"] = field("messageId").toPayload();
    // dump() makes this a string, not a nested object.
    out["data"] = data.dump();
    return out;
}

void VehicleIDRequest::writePayload(PayloadWriter& writer) const { writer.json(toPayload()); }

}  // namespace ocpp
