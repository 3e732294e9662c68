#include "ocpp/ocpp16/model/IncomingFrame.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/RecordClass.hpp"

namespace ocpp {

std::optional<IncomingFrame> readIncomingFrame(std::string_view text,
                                               const FrameRecordClass& recordClass) {
    using Kind = JsonReader::Kind;
    try {
        JsonReader reader(text);
        if (reader.peek() != Kind::Array) return std::nullopt;
        reader.beginArray();
        if (!reader.nextElement() || reader.peek() != Kind::Number) return std::nullopt;
        // The type as an integer text of its own ("2.0" is no CALL).
        const std::string_view type = reader.rawValue();
        IncomingFrame frame;
        if (type == "2") {
            frame.type = IncomingFrame::kCall;
        } else if (type == "3") {
            frame.type = IncomingFrame::kCallResult;
        } else {
            return std::nullopt;
        }
        if (!reader.nextElement() || reader.peek() != Kind::String) return std::nullopt;
        frame.uniqueId = std::string(reader.text());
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

}  // namespace ocpp
