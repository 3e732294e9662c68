#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"

#include "framework/util/Truthiness.hpp"

namespace ocpp {

void AuthorizeResponse::IdTagInfo::setBody(const Json& params) {
    if (!framework::isTruthy(params)) return;
    if (!params.is_object()) {
        throw MessageError::wrongType(std::string("id tag info is a map, not ") +
                                      params.type_name());
    }
    _setBody(params);
}

void AuthorizeResponse::IdTagInfo::readBody(JsonReader& reader) {
    // A map is read as it stands (an empty one changes nothing); anything else is judged whole.
    if (reader.peek() == JsonReader::Kind::Object) {
        _readBody(reader);
    } else {
        setBody(reader.json());
    }
}

void AuthorizeResponse::setBody(const Json& params) {
    if (!params.is_object()) {
        throw MessageError::missingAttribute(
            std::string("an Authorize response payload is a map, not ") + params.type_name());
    }
    const auto entry = params.find("idTagInfo");
    idTagInfo().setBody(entry != params.end() ? *entry : Json::object());
}

}  // namespace ocpp
