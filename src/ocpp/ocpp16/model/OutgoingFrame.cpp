#include "ocpp/ocpp16/model/OutgoingFrame.hpp"

#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

namespace ocpp {

namespace {

// A frame is written in one scope of the writer: the string gets its bytes in one piece.
template <class Body>
std::string frame(std::string_view head, std::string_view uniqueId, Body&& body) {
    std::string out;
    PayloadWriter writer(out);
    const PayloadWriter::Scope scope(writer);
    writer.raw(head);
    writer.text(uniqueId);
    body(writer);
    writer.raw(']');
    scope.done();
    return out;
}

}  // namespace

std::string callFrame(std::string_view uniqueId, const Node& message) {
    const Value* action = message.find("Action");
    if (action == nullptr || !action->isText())
        throw MessageError::missingAttribute("'" + std::string(message.className()) +
                                             "' has no Action");
    return frame("[2,", uniqueId, [&](PayloadWriter& writer) {
        writer.raw(',');
        writer.text(action->text());
        writer.raw(',');
        message.writePayload(writer);
    });
}

std::string callResultFrame(std::string_view uniqueId, const Node& response) {
    return frame("[3,", uniqueId, [&](PayloadWriter& writer) {
        writer.raw(',');
        response.writePayload(writer);
    });
}

std::string callErrorFrame(std::string_view uniqueId, const Error& error) {
    const Json details = error.callErrorDetails();
    return frame("[4,", uniqueId, [&](PayloadWriter& writer) {
        writer.raw(',');
        writer.text(error.callErrorCode());
        writer.raw(',');
        writer.text(error.callErrorDescription());
        writer.raw(',');
        if (details.is_null()) {
            writer.raw("{}");
        } else {
            writer.json(details);
        }
    });
}

std::string callErrorFrame(std::string_view uniqueId, std::string_view code,
                           std::string_view description) {
    return frame("[4,", uniqueId, [&](PayloadWriter& writer) {
        writer.raw(',');
        writer.text(code);
        writer.raw(',');
        writer.text(description);
        writer.raw(",{}");
    });
}

}  // namespace ocpp
