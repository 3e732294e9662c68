/*
 * Fills a StartTransaction response from its payload, then hands the map under idTagInfo to the
 * nested record.
 */
#include "ocpp/ocpp16/StartTransactionResponse.hpp"

#include "ocpp/ocpp16/MessageError.hpp"

namespace ocpp {

void StartTransactionResponse::setBody(const Json& params) {
    _setBody(params);
    if (!params.is_object()) {
        throw MessageError::missingAttribute(
            "a StartTransaction response payload is a map, not none");
    }
    // Without that key the nested record is still filled, from an empty map, so its own setBody
    // decides what a missing one means.
    idTagInfo().setBody(detail::valueOr(params, "idTagInfo", Json::object()));
}

}  // namespace ocpp
