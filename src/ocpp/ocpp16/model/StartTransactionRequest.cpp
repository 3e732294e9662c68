/*
 * Exports a StartTransaction request as a map and rebuilds one from such a map or its JSON text.
 * fromExport dumps its map and hands the text to fromExportText, so one reader decides what both
 * accept. Entries may come in any order, because required ones are checked only after the whole
 * text is read.
 */
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"

#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"

#include <array>

namespace ocpp {

Json StartTransactionRequest::exportMessage() const {
    Json exported = Json::object();
    exported["Action"] = Action().toJson();
    exported["connectorId"] = connectorId().toJson();
    exported["idTag"] = framework::valueText(idTag().toJson());
    exported["meterStart"] = meterStart().toJson();
    exported["reservationId"] = reservationId().toJson();
    exported["timestamp"] = timestamp().toJson();
    return exported;
}

StartTransactionRequest StartTransactionRequest::fromExport(const Json& exported) {
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return fromExportText(exported.dump(-1, ' ', false, Json::error_handler_t::replace));
}

StartTransactionRequest StartTransactionRequest::fromExportText(std::string_view text) {
    JsonReader reader(text);
    const JsonReader::Kind kind = reader.peek();
    if (kind != JsonReader::Kind::Object) {
        // Reading to the end first lets malformed text fail as a syntax error before the wrong
        // type is reported.
        reader.skip();
        reader.finish();
        throw MessageError::wrongType("cannot look up 'connectorId' in " +
                                      std::string(JsonReader::kindName(kind)));
    }
    StartTransactionRequest request;
    // Required entries in the order they are checked.
    constexpr std::array<std::string_view, 4> kRequired{"connectorId", "idTag", "meterStart",
                                                        "timestamp"};
    // found[i] belongs to kRequired[i]; reordering the array means changing the indices in the
    // branches below.
    std::array<bool, 4> found{};
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        if (key == kRequired[0]) {
            request.connectorId() = reader.value();
            found[0] = true;
        } else if (key == kRequired[1]) {
            Value idTag = reader.value();
            request.idTag() =
                idTag.isText() ? std::move(idTag) : Value(framework::valueText(idTag.json()));
            found[1] = true;
        } else if (key == kRequired[2]) {
            request.meterStart() = reader.value();
            found[2] = true;
        } else if (key == kRequired[3]) {
            request.timestamp() = reader.value();
            found[3] = true;
        } else if (key == "reservationId") {
            // Optional: the wire text leaves an empty one out, and the record's default stays.
            request.reservationId() = reader.value();
        } else {
            // Action lands here too, so the request keeps the one it was constructed with.
            reader.skip();
        }
    }
    reader.finish();
    // With idTag and timestamp both missing, the error names idTag, index 1 before 3.
    for (std::size_t i = 0; i < kRequired.size(); ++i) {
        if (!found[i]) throw MessageError::missingKey(kRequired[i]);
    }
    return request;
}

}  // namespace ocpp
