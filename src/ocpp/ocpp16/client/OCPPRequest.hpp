#pragma once
// One outgoing OCPP request as the request queue holds it, from its creation until its outcome
// is known: the message, its priority and state, the dispatcher that hands it to the
// central-system connection and the issuer's deferred result that carries its outcome.
//
// Records are shared (OCPPRequestPtr): a query of the queue hands out the queued objects
// themselves, and a change made through one is a change of the queued request.

#include "framework/async/Deferred.hpp"
#include "ocpp/ocpp16/client/SharedId.hpp"
#include "ocpp/ocpp16/model/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace domain {
struct Session;
}

namespace ocpp {

class Node;
class OCPPRequest;

using OCPPRequestPtr = std::shared_ptr<OCPPRequest>;
// An OCPP message record (a request of the charge point).
using MessagePtr = std::shared_ptr<Node>;
// Hands the request to the central-system connection; true when it did. Copies share one
// callable (every request of a client holds the same dispatcher: a pointer each, no copy of it).
class Dispatcher {
  public:
    using Function = std::function<bool(const OCPPRequestPtr&)>;

    Dispatcher() noexcept = default;
    Dispatcher(std::nullptr_t) noexcept {}  // NOLINT: implicit on purpose
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Dispatcher> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
             std::is_invocable_r_v<bool, std::decay_t<F>&, const OCPPRequestPtr&>)
        Dispatcher(F&& fn)  // NOLINT: implicit on purpose
        : fn_(std::make_shared<const Function>(std::forward<F>(fn))) {
        if (!*fn_) fn_.reset();
    }

    explicit operator bool() const noexcept { return fn_ != nullptr; }
    // std::bad_function_call when there is none.
    bool operator()(const OCPPRequestPtr& request) const {
        if (!fn_) throw std::bad_function_call();
        return (*fn_)(request);
    }

  private:
    std::shared_ptr<const Function> fn_;
};

class OCPPRequest {
  public:
    enum class Status : std::uint8_t {
        OPEN,
        PENDING,
        CALLED,
        RETRYING,
        COMPLETED,
        ERROR_INTERNAL,
        NO_ANSWER,
        READ_FROM_FILE,
    };
    static constexpr Status OPEN = Status::OPEN;
    static constexpr Status PENDING = Status::PENDING;
    static constexpr Status CALLED = Status::CALLED;
    static constexpr Status RETRYING = Status::RETRYING;
    static constexpr Status COMPLETED = Status::COMPLETED;
    static constexpr Status ERROR_INTERNAL = Status::ERROR_INTERNAL;
    static constexpr Status NO_ANSWER = Status::NO_ANSWER;
    static constexpr Status READ_FROM_FILE = Status::READ_FROM_FILE;

    // "OPEN", "CALLED", ...
    static std::string_view statusName(Status status) noexcept;

    // A new record in state OPEN. `dCaller` none: a request without outcome mapping.
    OCPPRequest(std::optional<framework::Deferred> dCaller, SharedId uuidRequest,
                MessagePtr message, int priority = 0, Dispatcher dispatcher = {},
                std::shared_ptr<domain::Session> transaction = nullptr, bool persistent = false);

    // Shared with the queue's index, stored-id entry and outcome link.
    SharedId uuidRequest;
    MessagePtr reqMsg;
    int priority = 0;
    // Written and read by the protocol client only (as the error texts and the answer below).
    int iRetry = 0;
    Dispatcher dispatch;
    std::optional<framework::Deferred> defer;
    std::shared_ptr<domain::Session> transaction;
    bool bPersistent = false;
    Status status = OPEN;
    bool bDispatchRunning = false;
    // A request that was never handed over counts as changeable.
    bool bMutateMsgAllowed = true;
    bool bOfflineRequest = false;
    // The message's own class is one of the transaction-related message classes (a MeterValues
    // only with a session).
    bool bTransactionRelated = false;
    // Id of the charging session of `transaction`; none without one.
    std::optional<std::string> sessionId;
    // The connector of the transaction (of `transaction`, else of the message); none while
    // unknown. A connector's transaction messages go in the order they were made.
    std::optional<int> connectorId;
    // The transaction the message refers to, exactly as given (an integer, or a text of digits);
    // null while unknown.
    Json ocppTransactionId;
    // Written and read by the protocol client only.
    MessagePtr respMsg;
    // How often the queue has handed the request over. A transaction message handed over before
    // goes after the dispatchable requests that are no transaction messages.
    std::uint32_t handOvers = 0;
    // The central system had answered other requests on the link this request last went out
    // on, before it went. Written and read by the protocol client only.
    bool bSentOnAnsweringLink = false;
    // The last dispatch was refused only because a central-system request is being answered:
    // the request waits in the queue instead of being given up. Written and read by the protocol
    // client only.
    bool bHeldForCentralSystemRequest = false;

    // Why the last attempt got no answer (the failure's type and text); "" while none is noted.
    std::string_view errorType() const noexcept {
        return error_ ? std::string_view(error_->type) : "";
    }
    std::string_view errorString() const noexcept {
        return error_ ? std::string_view(error_->text) : "";
    }
    void setError(std::string type, std::string text) {
        error_ = std::make_unique<Error>(Error{std::move(type), std::move(text)});
    }
    void clearError() noexcept { error_.reset(); }

    // The stored form of the request for the open-request file:
    // {"uuidRequest", "messageType", "message", "priority", "sessionId", "ocppTransactionId",
    //  "bTransactionRelated", "bPersistent"}, and "connectorId" when the message does not name
    // the known connector itself (a StopTransaction). "message" is the message's own export for the
    // transaction messages that have one, else its field map.
    Json exportRequest() const;
    // Its text as framework::jsonDump writes it, written straight from the records.
    std::string exportText() const;
    // The same text appended to `out`.
    void appendExportText(std::string& out) const;
    // Rebuilds a record from its stored form: state READ_FROM_FILE, offline, no deferred result
    // and no dispatcher, message changeable. Throws std::invalid_argument (or the message model's
    // MessageError) for a value it cannot rebuild, such as an unknown message type.
    static OCPPRequestPtr fromExport(const Json& exported);
    // The same from the stored form's JSON text, read straight into the records;
    // JsonReader::SyntaxError when the text is not JSON.
    static OCPPRequestPtr fromExportText(std::string_view text);

    // Text form for log lines.
    std::string toString() const;

  private:
    // Kept apart: most requests never have one.
    struct Error {
        std::string type;
        std::string text;
    };
    std::unique_ptr<Error> error_;
};

}  // namespace ocpp
