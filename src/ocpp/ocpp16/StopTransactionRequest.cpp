/*
 * Turns a StopTransaction request into a JSON map and builds a request from such a map again. The
 * two directions differ for the transaction data: records are exported as maps, but come back as
 * plain JSON and not as records.
 */
#include "ocpp/ocpp16/StopTransactionRequest.hpp"

#include "ocpp/ocpp16/MessageError.hpp"

namespace ocpp {

namespace {

// The first entry decides the path. With a meter value record in front, every later entry must be
// a record too, so [record, 5] throws; other content, such as an empty list or a JSON array from a
// payload, takes the general toJson form.
Json exportTransactionData(const Value& data) {
    if (!data.isList() || data.list().empty() || data.list().front().tryAs<MeterValuesRequest::MeterValueList>() == nullptr) {
        return data.toJson();
    }
    Json exported = Json::array();
    for (const Value& entry : data.list()) {
        if (!entry.isRecord()) throw MessageError::wrongType("a transaction data entry that is no record has no map form");
        exported.push_back(entry.record().toDict());
    }
    return exported;
}

}  // namespace

Json StopTransactionRequest::exportMessage() const {
    Json exported = Json::object();
    exported["Action"] = Action().toJson();
    exported["transactionId"] = transactionId().toJson();
    exported["idTag"] = idTag().toJson();
    exported["timestamp"] = timestamp().toJson();
    exported["meterStop"] = meterStop().toJson();
    exported["reason"] = reason().toJson();
    exported["transactionData"] = exportTransactionData(transactionData());
    return exported;
}

StopTransactionRequest StopTransactionRequest::fromExport(const Json& exported) {
    const Json& stopReason = detail::requireKey(exported, "reason");
    StopTransactionRequest request;
    // When nothing is assigned here, the new record keeps the reason it was built with. The key
    // itself has to be in the map either way.
    if (stopReason != "") request.reason() = stopReason;
    request.transactionId() = detail::requireKey(exported, "transactionId");
    request.idTag() = detail::requireKey(exported, "idTag");
    request.timestamp() = detail::requireKey(exported, "timestamp");
    request.meterStop() = detail::requireKey(exported, "meterStop");
    // The field now holds a JSON array, not a list of entries, so exporting this request again
    // takes the toJson path of exportTransactionData.
    request.transactionData() = detail::requireKey(exported, "transactionData");
    return request;
}

}  // namespace ocpp
