#include "framework/messaging/Record.hpp"

namespace framework::record_detail {

namespace {

// The offending value as it appears in a message: short JSON text.
std::string shortValue(const Json& value) {
    constexpr std::size_t kMaxShown = 60;
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kMaxShown) text = text.substr(0, kMaxShown) + "...";
    return text;
}

}  // namespace

void throwBadValue(std::string reason) {
    throw FieldError{RecordError::Kind::BadValue, {}, std::move(reason)};
}

void throwExpected(std::string_view what, const Json& got) {
    std::string reason = "expected ";
    reason += what;
    reason += ", got ";
    reason += shortValue(got);
    throwBadValue(std::move(reason));
}

void prefixPath(FieldError& e, std::string_view segment) {
    std::string path(segment);
    if (!e.path.empty() && e.path.front() != '[') path += '.';
    path += e.path;
    e.path = std::move(path);
}

std::string indexSegment(std::size_t index) {
    std::string segment = "[";
    segment += std::to_string(index);
    segment += ']';
    return segment;
}

std::string arrayOfItems(std::size_t count) {
    std::string text = "an array of ";
    text += std::to_string(count);
    text += " items";
    return text;
}

void throwRecordError(std::string_view typeName, FieldError&& e) {
    if (e.path.empty() && e.kind == RecordError::Kind::BadValue)
        throw RecordError(RecordError::Kind::NotAnObject, std::string(typeName), {},
                          std::move(e.reason));
    throw RecordError(e.kind, std::string(typeName), std::move(e.path), std::move(e.reason));
}

}  // namespace framework::record_detail
