#include "ocpp/ocpp16/model/DataTransferRequest.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

void DataTransferRequest::setBody(const Json& params) {
    if (params.is_null()) return;
    if (!params.is_object()) {
        throw MessageError::missingAttribute(std::string("a DataTransfer payload is a map, not ") +
                                             params.type_name());
    }
    vendorId() = detail::valueOr(params, "vendorId", Json());
    messageId() = detail::valueOr(params, "messageId", Json());
    data() = detail::valueOr(params, "data", Json());
}

}  // namespace ocpp
