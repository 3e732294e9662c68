/*
 * Builds the wire payload and the export map of a StopTransaction request and rebuilds the request
 * from that map. Its transactionData may hold meter value records or, after fromExport, their
 * plain maps. toPayload runs map entries through readingPayload so that stored maps go out in the
 * payload form of a record.
 */
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"

#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

namespace {

// The first entry decides the path: unless it is a MeterValueList record, the whole value goes
// through toJson, which covers empty text and maps from an earlier export. If it is one, a later
// entry that is no record throws.
Json exportTransactionData(const Value& data) {
    if (!data.isList() || data.list().empty() ||
        data.list().front().tryAs<MeterValuesRequest::MeterValueList>() == nullptr) {
        return data.toJson();
    }
    Json exported = Json::array();
    for (const Value& entry : data.list()) {
        if (!entry.isRecord())
            throw MessageError::wrongType(
                "a transaction data entry that is no record has no map form");
        exported.push_back(entry.record().toDict());
    }
    return exported;
}

// The payload of a meter value record stored as its map.
Json readingPayload(const Json& stored) {
    using MeterValueList = MeterValuesRequest::MeterValueList;
    MeterValueList reading;
    reading._setBody(stored);
    // Nested maps must become SampledValue records before toPayload, or they would go out as
    // stored, empty optional entries included. Elements that are not maps keep their value and
    // position.
    for (const char* list : {"sampledValue", "value"}) {
        Value& sampled = reading.field(list);
        if (!sampled.isJson() || !sampled.json().is_array()) continue;
        Value::List values;
        for (const Json& element : sampled.json()) {
            if (!element.is_object()) {
                values.emplace_back(element);
                continue;
            }
            MeterValueList::SampledValue value;
            value._setBody(element);
            values.emplace_back(std::move(value));
        }
        sampled = std::move(values);
    }
    Json payload = reading.toPayload();
    // The optional fields of a sampled value the record has no slot for go out as they were
    // given (signed meter data is told apart by its format).
    for (const char* list : {"sampledValue", "value"}) {
        const auto from = stored.find(list);
        const auto to = payload.find(list);
        // Elements are paired by index below, so lists of unequal length are left alone.
        if (from == stored.end() || to == payload.end() || !from->is_array() || !to->is_array() ||
            from->size() != to->size())
            continue;
        for (std::size_t i = 0; i < from->size(); ++i) {
            const Json& given = (*from)[i];
            if (!given.is_object() || !(*to)[i].is_object()) continue;
            for (const char* optional : {"format", "phase", "location"}) {
                // Only non-empty text is copied back: an element given with phase "L1" and
                // location "" gets phase restored, while location is not touched.
                const auto field = given.find(optional);
                if (field != given.end() && field->is_string() &&
                    !field->get_ref<const std::string&>().empty())
                    (*to)[i][optional] = *field;
            }
        }
    }
    return payload;
}

}  // namespace

Json StopTransactionRequest::toPayload() const {
    Json payload = Node::toPayload();
    const auto data = payload.find("transactionData");
    if (data != payload.end() && data->is_array()) {
        for (Json& entry : *data) {
            if (entry.is_object()) entry = readingPayload(entry);
        }
    }
    return payload;
}

// Goes through toPayload so that the written text gets the same rebuilt readings.
void StopTransactionRequest::writePayload(PayloadWriter& writer) const {
    writer.json(toPayload());
}

// Fields are written even when empty, because fromExport throws on a missing key; Action alone is
// not read back.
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
    // An empty reason is not assigned, so the record's default stays.
    if (stopReason != "") request.reason() = stopReason;
    request.transactionId() = detail::requireKey(exported, "transactionId");
    request.idTag() = detail::requireKey(exported, "idTag");
    request.timestamp() = detail::requireKey(exported, "timestamp");
    request.meterStop() = detail::requireKey(exported, "meterStop");
    // The maps are not turned back into records here; toPayload does that on a temporary copy each
    // time.
    request.transactionData() = detail::requireKey(exported, "transactionData");
    return request;
}

}  // namespace ocpp
