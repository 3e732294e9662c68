#pragma once
// OCPP-J over one WebSocket connection: CALL, CALLRESULT and CALLERROR frames.
//
// Outgoing requests get a fresh unique id; the request's deferred result fires exactly once:
// with the response record (a CALLERROR arrives as an Error record), with a RindaelError when
// the connection cannot carry the request or is lost while it waits, or with an error whose
// text is ERROR_REQUEST_TIMEOUT when no answer comes in time. A late or repeated answer is
// ignored.
//
// Incoming requests are built as records and handed to the handler of their record class in
// the type's actionHandlers; the handler's deferred result gives the answer, sent once:
// a response record as CALLRESULT, an Error record as CALLERROR, a failure as an InternalError
// CALLERROR. Requests without handler are answered NotImplemented.
//
// With frame logging on, every frame is logged with id tags and the authorization key masked,
// cut to MAX_LOGGED_FRAME_BYTES, at most FRAME_LOG_LINES in a minute (the rest summed up). Frames
// that are ignored (no JSON, malformed, of an unknown type, answering no open call) are logged
// bounded too: a central system reaches these lines with every frame it sends.

#include "ocpp/ocpp16/model/Node.hpp"

#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "net/WebSocketProtocolType.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace framework {
class OutsideLog;
}

namespace ocpp {

// Message records travel in deferred results as shared pointers.
using MessagePtr = std::shared_ptr<Node>;

class OcppJsonProtocol : public net::WebSocketClientProtocol {
  public:
    static constexpr std::string_view ERROR_REQUEST_TIMEOUT =
        "OCPP request timed out: no answer from the central system";
    // How often a call is repeated before its silence is reported: never, a call goes out once.
    static constexpr int RETRIES_BEFORE_CUTOFF = 0;
    // Bounds of the frame log.
    static constexpr std::size_t MAX_LOGGED_FRAME_BYTES = 2048;
    static constexpr unsigned FRAME_LOG_LINES = 120;

    // Handler of one incoming request class: fires the returned deferred result with the
    // answer record (MessagePtr) or a failure.
    using ActionHandler = std::function<framework::Deferred(MessagePtr request)>;
    using ActionHandlers = std::unordered_map<const RecordClass*, ActionHandler>;
    using ConnectionMadeCallback =
        std::function<void(std::shared_ptr<OcppJsonProtocol> protocol, bool reconnectAttempt)>;
    using ConnectionLostCallback =
        std::function<void(std::shared_ptr<OcppJsonProtocol> protocol, std::string reason)>;

    // The protocol type: what is set here reaches every instance it builds.
    class Type : public net::WebSocketProtocolType, public std::enable_shared_from_this<Type> {
      public:
        explicit Type(framework::Loop& loop) : loop_(loop) {}
        std::shared_ptr<net::WebSocketClientProtocol> buildProtocol() override;

        ConnectionMadeCallback connectionMadeCallback;
        ConnectionLostCallback connectionLostCallback;
        ActionHandlers actionHandlers;

      private:
        framework::Loop& loop_;
    };

    OcppJsonProtocol(framework::Loop& loop, std::shared_ptr<Type> type);
    ~OcppJsonProtocol() override;

    // Sends `message` (a record with an Action field) as a CALL; `dConnection` fires once.
    void call(const MessagePtr& message, framework::Deferred dConnection, double timeout);
    std::size_t pendingCalls() const { return pending_.size(); }
    // A call of `action` ("Heartbeat") waits for its answer.
    bool awaits(std::string_view action) const {
        for (const auto& [id, call] : pending_)
            if (call.action == action) return true;
        return false;
    }

    void onOpen() override;
    void onMessage(const std::string& payload, bool isBinary) override;
    void onClose(bool wasClean, std::optional<int> code, const std::string& reason) override;

    // A frame as it may be logged: id tags and the values of secret configuration keys masked.
    static nlohmann::ordered_json maskForLog(const nlohmann::ordered_json& frame);

  private:
    struct Pending {
        framework::Deferred deferred;
        std::string action;
        framework::DelayedCall timer;
    };

    // A well-formed CALL or CALLRESULT read in one pass; false for any other text.
    bool handleReadFrame(const std::string& payload);
    // A frame nested too deep, or holding a number no double holds, has no tree; its head still
    // names the call it belongs to, which is refused (a CALL) or fails (an answer).
    void refuseTooDeep(const std::string& payload, const std::string& fault);
    void handleCall(const nlohmann::ordered_json& frame);
    void handleAnswer(const nlohmann::ordered_json& frame);
    void dispatchCall(const std::string& uniqueId, MessagePtr request);
    void deliverAnswer(const std::string& uniqueId, Pending call, MessagePtr response);
    void answer(const std::string& uniqueId, const MessagePtr& response);
    void sendCallError(const std::string& uniqueId, std::string_view code,
                       const std::string& description);
    void sendFrame(std::string frame);
    void logFrame(std::string_view direction, const nlohmann::ordered_json& frame);
    void failAll(const std::string& reason);
    std::string newUniqueId();
    // A frame that is ignored, logged bounded per kind; `detail` is already cut.
    void logIgnored(std::string_view kind, std::string_view detail = {});
    // An answer whose id names no open call: its id is the peer's text, logged bounded.
    void logAnswerToNoRequest(std::string_view uniqueId);

    // Looked up by the unique id as read from a frame, without a copy of it.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };

    framework::Loop& loop_;
    std::shared_ptr<Type> type_;
    std::unordered_map<std::string, Pending, IdHash, std::equal_to<>> pending_;
    bool closed_ = false;
    std::unique_ptr<framework::OutsideLog> outsideLog_;
    std::unique_ptr<framework::OutsideLog> frameLog_;
};

}  // namespace ocpp
