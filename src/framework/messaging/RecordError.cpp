/*
 * Builds the what() text of a record error from its kind and parts, and keeps the parts for
 * separate reading. An unknown field, a missing field or an unregistered type leaves the reason
 * out of that text.
 */
#include "framework/messaging/RecordError.hpp"

#include <utility>

namespace framework {

namespace {

std::string describe(RecordError::Kind kind, const std::string& type, const std::string& field,
                     const std::string& reason) {
    switch (kind) {
        case RecordError::Kind::UnknownField:
            return type + ": unknown field '" + field + "'";
        case RecordError::Kind::MissingField:
            return type + ": missing field '" + field + "'";
        case RecordError::Kind::BadValue:
            return type + ": field '" + field + "': " + reason;
        case RecordError::Kind::NotAnObject:
            return type + ": " + reason;
        case RecordError::Kind::UnregisteredType:
            return "unregistered record type '" + type + "'";
    }
    return type + ": " + reason;
}

}  // namespace

// The base class is initialized before the members, so describe() reads the strings while they are
// still whole; the moves below empty them afterwards.
RecordError::RecordError(Kind kind, std::string typeName, std::string field, std::string reason)
    : std::runtime_error(describe(kind, typeName, field, reason)),
      kind_(kind),
      typeName_(std::move(typeName)),
      field_(std::move(field)),
      reason_(std::move(reason)) {}

}  // namespace framework
