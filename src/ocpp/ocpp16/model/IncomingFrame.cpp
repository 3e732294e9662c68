#include "ocpp/ocpp16/model/IncomingFrame.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/RecordClass.hpp"

namespace ocpp {

namespace {

using Kind = JsonReader::Kind;

// The frame's opening bracket, type and unique id; the reader then stands after the id.
std::optional<FrameHead> readHead(JsonReader& reader) {
    if (reader.peek() != Kind::Array) return std::nullopt;
    reader.beginArray();
    if (!reader.nextElement() || reader.peek() != Kind::Number) return std::nullopt;
    // The type as an integer text of its own ("2.0" is no CALL).
    const std::string_view type = reader.rawValue();
    FrameHead head;
    if (type == "2") {
        head.type = IncomingFrame::kCall;
    } else if (type == "3") {
        head.type = IncomingFrame::kCallResult;
    } else if (type == "4") {
        head.type = IncomingFrame::kCallError;
    } else {
        return std::nullopt;
    }
    if (!reader.nextElement() || reader.peek() != Kind::String) return std::nullopt;
    head.uniqueId = std::string(reader.text());
    return head;
}

}  // namespace

std::optional<IncomingFrame> readIncomingFrame(std::string_view text,
                                               const FrameRecordClass& recordClass) {
    try {
        JsonReader reader(text);
        std::optional<FrameHead> head = readHead(reader);
        if (!head || head->type == IncomingFrame::kCallError) return std::nullopt;
        IncomingFrame frame;
        frame.type = head->type;
        frame.uniqueId = std::move(head->uniqueId);
        if (frame.type == IncomingFrame::kCall) {
            if (!reader.nextElement() || reader.peek() != Kind::String) return std::nullopt;
            frame.action = reader.text();
            // Escapes are decoded into the reader's own copy, which ends with it.
            if (!reader.inInput(frame.action)) return std::nullopt;
        }
        if (!reader.nextElement()) return std::nullopt;
        const RecordClass* cls = recordClass(frame.type, frame.uniqueId, frame.action);
        if (cls == nullptr || cls->create == nullptr) return std::nullopt;
        frame.record = cls->create();
        frame.record->readBody(reader);
        if (reader.nextElement()) return std::nullopt;
        reader.finish();
        return frame;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FrameHead> readFrameHead(std::string_view text) {
    try {
        JsonReader reader(text);
        return readHead(reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ocpp
