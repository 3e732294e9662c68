/*
 * Builds the exceptions for failed record operations: each factory pairs a kind, which callers can
 * branch on, with a text for people, and kindName turns the kind into a word for reports such as
 * the one in MeterValuesRequest::fromExportText.
 */
#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp {

MessageError::MessageError(Kind kind, const std::string& what)
    : std::runtime_error(what), kind_(kind) {}

std::string_view MessageError::kindName() const noexcept {
    switch (kind_) {
        case Kind::InvalidValue:
            return "InvalidValue";
        case Kind::MissingAttribute:
            return "MissingAttribute";
        case Kind::MissingKey:
            return "MissingKey";
        case Kind::WrongType:
            return "WrongType";
    }
    return "MessageError";
}

MessageError MessageError::invalidValue(const std::string& what) {
    return {Kind::InvalidValue, what};
}

MessageError MessageError::missingAttribute(const std::string& what) {
    return {Kind::MissingAttribute, what};
}

// missingKey("unit") gives the text "missing key 'unit'".
MessageError MessageError::missingKey(std::string_view key) {
    return {Kind::MissingKey, "missing key '" + std::string(key) + "'"};
}

MessageError MessageError::wrongType(const std::string& what) {
    return {Kind::WrongType, what};
}

}  // namespace ocpp
