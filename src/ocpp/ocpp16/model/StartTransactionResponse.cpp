/*
 * Fills a StartTransaction response from a parsed map or straight from the reader, including the
 * nested idTagInfo record.
 */
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

void StartTransactionResponse::setBody(const Json& params) {
    _setBody(params);
    if (!params.is_object()) {
        throw MessageError::missingAttribute(
            "a StartTransaction response payload is a map, not none");
    }
    idTagInfo().setBody(detail::valueOr(params, "idTagInfo", Json::object()));
}

void StartTransactionResponse::readBody(JsonReader& reader) {
    const JsonReader::Kind kind = reader.peek();
    if (kind != JsonReader::Kind::Object) {
        // Anything but an object goes to setBody, so both ways in refuse it alike.
        setBody(reader.json());
        return;
    }
    bool info = false;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        if (JsonReader::isKey(key, "idTagInfo")) {
            idTagInfo().readBody(reader);
            info = true;
        } else {
            readField(key, reader);
        }
    }
    // Without that entry the nested record is still filled from an empty map, as setBody does.
    if (!info) idTagInfo().setBody(Json::object());
}

}  // namespace ocpp
