#include "ocpp/ocpp16/model/Error.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>

namespace ocpp {

Error::Error(const Json& traceback)
    : ChargeboxMessage(detail::kNoInit), CentralSystemMessage(detail::kNoInit) {
    initRecord(kClass);
    if (framework::isTruthy(traceback)) {
        ErrorDetails() = traceback;
        this->traceback() = traceback;
    }
}

Error Error::fromCallError(const Json& frame) {
    constexpr int kCallError = 4;
    if (!frame.is_array() || frame.size() != 5 || frame[0] != kCallError || !frame[1].is_string()) {
        throw MessageError::invalidValue("not a CALLERROR frame");
    }
    Error error;
    error.ErrorCode() = frame[2];
    error.ErrorDescription() = frame[3];
    error.ErrorDetails() = frame[4];
    return error;
}

Json Error::toCallError(std::string_view uniqueId) const {
    const Json& code = ErrorCode().json();
    const bool known = code.is_string() &&
                       std::ranges::find(ERRORCODES_JSON, code.get_ref<const std::string&>()) !=
                           ERRORCODES_JSON.end();
    const Json& description = ErrorDescription().json();
    const Json& details = ErrorDetails().json();
    return Json::array({4, std::string(uniqueId),
                        known ? code : Json(std::string(ERRORCODE_GENERIC_ERROR)),
                        description.is_string() ? description
                        : description.is_null() ? Json("")
                                                : Json(framework::valueText(description)),
                        details.is_object() ? details : Json::object()});
}

Error buildErrorMessage(const Json& /*message*/) {
    return Error();
}

}  // namespace ocpp
