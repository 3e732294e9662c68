#include "ocpp/ocpp16/model/OutgoingFrame.hpp"

#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

namespace ocpp {

namespace {

// A frame is written in one scope of the writer: the string gets its bytes in one piece. Its
// head is `head` and `texts` (the unique id first), each followed by a comma; `body` the rest.
template <class Body>
std::string frame(std::string_view head, std::initializer_list<std::string_view> texts,
                  Body&& body) {
    std::string out;
    PayloadWriter writer(out);
    const PayloadWriter::Scope scope(writer);
    writer.head(head, texts);
    body(writer);
    writer.raw(']');
    scope.done();
    return out;
}

}  // namespace

std::string callFrame(std::string_view uniqueId, const Node& message) {
    const Value* action = message.findAction();
    if (action == nullptr || !action->isText())
        throw MessageError::missingAttribute("'" + std::string(message.className()) +
                                             "' has no Action");
    return frame("[2,", {uniqueId, action->text()},
                 [&](PayloadWriter& writer) { message.writePayload(writer); });
}

std::string callResultFrame(std::string_view uniqueId, const Node& response) {
    return frame("[3,", {uniqueId}, [&](PayloadWriter& writer) { response.writePayload(writer); });
}

std::string callErrorFrame(std::string_view uniqueId, const Error& error) {
    const Json details = error.callErrorDetails();
    return frame("[4,", {uniqueId, error.callErrorCode(), error.callErrorDescription()},
                 [&](PayloadWriter& writer) {
                     if (details.is_null()) {
                         writer.raw("{}");
                     } else {
                         writer.json(details);
                     }
                 });
}

std::string callErrorFrame(std::string_view uniqueId, std::string_view code,
                           std::string_view description) {
    return frame("[4,", {uniqueId, code, description},
                 [](PayloadWriter& writer) { writer.raw("{}"); });
}

}  // namespace ocpp
