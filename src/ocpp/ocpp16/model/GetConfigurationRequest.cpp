#include "ocpp/ocpp16/model/GetConfigurationRequest.hpp"

namespace ocpp {

void GetConfigurationRequest::setBody(const Json& params) {
    if (params.is_null()) return;
    Json keys = detail::valueOr(params, "key", Json());
    if (keys.is_array()) {
        key() = std::move(keys);
    } else {
        key() = Json::array({std::move(keys)});
    }
}

}  // namespace ocpp
