#include "ocpp/ocpp16/model/StopTransactionResponse.hpp"

namespace ocpp {

void StopTransactionResponse::setBody(const Json& params) {
    _setBody(params);
    if (params.is_null()) return;
    idTagInfo().setBody(detail::valueOr(params, "idTagInfo", Json::object()));
}

}  // namespace ocpp
