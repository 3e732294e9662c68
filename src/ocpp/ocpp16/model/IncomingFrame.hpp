#pragma once
// Reading a CALL or CALLRESULT frame in one pass, its payload straight into its record.

#include "ocpp/ocpp16/model/Node.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ocpp {

struct RecordClass;

struct IncomingFrame {
    static constexpr int kCall = 2;
    static constexpr int kCallResult = 3;
    static constexpr int kCallError = 4;

    int type = 0;
    std::string uniqueId;
    std::string_view action;  // CALL only: a view into the text read
    std::unique_ptr<Node> record;
};

// The class of a frame's record: a CALL's from its action, a CALLRESULT's from its unique id;
// null when there is none.
using FrameRecordClass =
    std::function<const RecordClass*(int type, std::string_view uniqueId, std::string_view action)>;

// The frame, or none for any other text: a CALLERROR, a frame of another form, an action with
// escapes, a payload its record refuses, no record class, no JSON text. The caller then judges the
// text as a whole, so a refusal reads as it always has; nothing is changed before the whole text
// has been read.
std::optional<IncomingFrame> readIncomingFrame(std::string_view text,
                                               const FrameRecordClass& recordClass);

// The message type (kCall, kCallResult or kCallError) and unique id a frame's text starts with,
// whatever follows them; none for a text that does not start so.
struct FrameHead {
    int type = 0;
    std::string uniqueId;
};
std::optional<FrameHead> readFrameHead(std::string_view text);

}  // namespace ocpp
