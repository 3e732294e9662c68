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
    Json details = callErrorDetails();
    return Json::array({4, std::string(uniqueId), callErrorCode(), callErrorDescription(),
                        details.is_null() ? Json::object() : std::move(details)});
}

std::string_view Error::callErrorCode() const noexcept {
    const Value& code = ErrorCode();
    if (code.isText()) {
        const auto known = std::ranges::find(ERRORCODES_JSON, code.text());
        if (known != ERRORCODES_JSON.end()) return *known;
    }
    return ERRORCODE_GENERIC_ERROR;
}

std::string Error::callErrorDescription() const {
    const Value& description = ErrorDescription();
    if (description.isText()) return std::string(description.text());
    if (description.isNone()) return "";
    return framework::valueText(description.json());
}

Json Error::callErrorDetails() const {
    // Text details (a traceback) stay on the charger.
    const Value& details = ErrorDetails();
    if (details.isText() || details.isNone()) return Json();
    Json map = details.json();
    return map.is_object() ? map : Json();
}

Error buildErrorMessage(const Json& /*message*/) {
    return Error();
}

}  // namespace ocpp
