/*
 * Fills a SendLocalList request from its JSON payload: _setBody handles the request's own fields,
 * then each list entry fills an AuthorisationListItem. Input of the wrong shape is reported as a
 * MessageError.
 */
#include "ocpp/ocpp16/model/SendLocalListRequest.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

void SendLocalListRequest::AuthorisationListItem::setBody(const Json& params) {
    if (!params.is_object()) {
        throw MessageError::missingAttribute(std::string("a local list entry is a map, not ") +
                                             params.type_name());
    }
    _setBody(params);
    // An entry without idTagInfo still runs the nested setBody, on an empty map.
    idTagInfo().setBody(detail::valueOr(params, "idTagInfo", Json::object()));
}

void SendLocalListRequest::setBody(const Json& params) {
    if (!params.is_object()) {
        throw MessageError::missingAttribute(std::string("a SendLocalList payload is a map, not ") +
                                             params.type_name());
    }
    _setBody(params);
    // The spelling with "s" wins when both keys are present, even if its list is empty.
    Json entries = params.contains("localAuthorisationList")   ? params["localAuthorisationList"]
                   : params.contains("localAuthorizationList") ? params["localAuthorizationList"]
                                                               : Json::array();
    std::size_t count = 0;
    // An empty map or empty text counts as no entries; null, a number or other text throws.
    if (entries.is_array()) {
        count = entries.size();
    } else if (!(entries == Json::object() || entries == "")) {
        throw MessageError::wrongType(std::string("the local authorization list is a list, not ") +
                                      entries.type_name());
    }

    // One slot per entry, none until its item is filled: an entry that fails leaves the slots
    // after it empty.
    Value& items = localAuthorisationList();
    items = Value::List(count);
    for (std::size_t i = 0; i < count; ++i) {
        AuthorisationListItem item;
        item.setBody(entries[i]);
        items.list()[i] = std::move(item);
    }
}

}  // namespace ocpp
