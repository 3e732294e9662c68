#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "ocpp/ocpp16/client/RindaelError.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/IncomingFrame.hpp"
#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/OutgoingFrame.hpp"

#include "framework/logging/LoggerLike.hpp"
#include "framework/logging/OutsideLog.hpp"
#include "framework/util/UrlText.hpp"
#include "framework/util/JsonParse.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace ocpp {

namespace {

constexpr int kCall = 2;
constexpr int kCallResult = 3;
constexpr int kCallError = 4;
constexpr std::string_view kMask = "***";
// An OCPP unique id is at most 36 characters; a longer one is logged cut to this.
constexpr std::size_t MAX_LOGGED_ID_BYTES = 128;

void failLater(framework::Loop& loop, framework::Deferred d, framework::Failure failure) {
    loop.post([d, failure]() mutable { d.errback(std::move(failure)); });
}

void maskInPlace(Json& value) {
    if (value.is_array()) {
        for (auto& item : value) maskInPlace(item);
        return;
    }
    if (!value.is_object()) return;
    const auto key = value.find("key");
    const bool secret = key != value.end() && key->is_string() &&
                        Node::isSecretConfigurationKey(key->get_ref<const std::string&>());
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "idTag" || it.key() == "parentIdTag" || (secret && it.key() == "value")) {
            if (!it.value().is_null()) it.value() = kMask;
        } else if (it.key() == "location" && it.value().is_string()) {
            // A diagnostics or firmware location: its credentials and query tokens.
            it.value() = framework::loggableUrl(it.value().get_ref<const std::string&>());
        } else {
            maskInPlace(it.value());
        }
    }
}

}  // namespace

std::shared_ptr<net::WebSocketClientProtocol> OcppJsonProtocol::Type::buildProtocol() {
    return std::make_shared<OcppJsonProtocol>(loop_, shared_from_this());
}

OcppJsonProtocol::OcppJsonProtocol(framework::Loop& loop, std::shared_ptr<Type> type)
    : loop_(loop), type_(std::move(type)) {}

OcppJsonProtocol::~OcppJsonProtocol() {
    for (auto& [id, call] : pending_) call.timer.cancel();
}

std::string OcppJsonProtocol::newUniqueId() {
    // A version 4 UUID: unique per connection and short enough for every central system.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    char text[37];
    std::snprintf(text, sizeof(text), "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                  static_cast<unsigned>(a & 0x0FFF),
                  static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    std::string id(text);
    return pending_.count(id) != 0 ? newUniqueId() : id;
}

void OcppJsonProtocol::call(const MessagePtr& message, framework::Deferred dConnection,
                            double timeout) {
    if (closed_ || !isOpen()) {
        failLater(loop_, dConnection,
                  framework::Failure(RindaelError("no open connection to the central system")));
        return;
    }
    std::string frame;
    std::string action;
    std::string id;
    try {
        id = newUniqueId();
        frame = callFrame(id, *message);
        action = message->findAction()->text();
    } catch (const std::exception&) {
        failLater(loop_, dConnection, framework::Failure::current());
        return;
    }
    Pending& entry = pending_[id];
    entry.deferred = dConnection;
    entry.action = action;
    entry.timer = loop_.callLater(timeout, [weak = weak_from_this(), id] {
        auto self = std::static_pointer_cast<OcppJsonProtocol>(weak.lock());
        if (!self) return;
        auto it = self->pending_.find(id);
        if (it == self->pending_.end()) return;
        framework::Deferred d = it->second.deferred;
        self->pending_.erase(it);
        d.errback(framework::Failure(std::runtime_error(std::string(ERROR_REQUEST_TIMEOUT))));
    });
    sendFrame(frame);
}

void OcppJsonProtocol::onOpen() {
    if (type_->connectionMadeCallback)
        type_->connectionMadeCallback(
            std::static_pointer_cast<OcppJsonProtocol>(shared_from_this()), false);
}

void OcppJsonProtocol::onClose(bool, std::optional<int>, const std::string& reason) {
    closed_ = true;
    failAll(reason);
    if (type_->connectionLostCallback)
        type_->connectionLostCallback(
            std::static_pointer_cast<OcppJsonProtocol>(shared_from_this()), reason);
}

void OcppJsonProtocol::failAll(const std::string& reason) {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        call.timer.cancel();
        call.deferred.errback(
            framework::Failure(RindaelError("connection to the central system lost: " + reason)));
    }
}

bool OcppJsonProtocol::handleReadFrame(const std::string& payload) {
    // The frame log shows the frame's tree: logged frames take the whole-text road.
    if (connectionInfo().logFrames && connectionInfo().logger) return false;
    // The call a CALLRESULT answers, found once.
    auto answered = pending_.end();
    std::optional<IncomingFrame> frame = readIncomingFrame(
        payload,
        [this, &answered](int type, std::string_view uniqueId,
                          std::string_view action) -> const RecordClass* {
            if (type == IncomingFrame::kCall) return MATCHES_INCOMING.find(action, "Request");
            answered = pending_.find(uniqueId);
            return answered == pending_.end()
                       ? nullptr
                       : MATCHES_INCOMING.find(answered->second.action, "Response");
        });
    if (!frame) return false;
    if (frame->type == IncomingFrame::kCall) {
        dispatchCall(frame->uniqueId, MessagePtr(std::move(frame->record)));
        return true;
    }
    Pending call = std::move(answered->second);
    pending_.erase(answered);
    deliverAnswer(frame->uniqueId, std::move(call), MessagePtr(std::move(frame->record)));
    return true;
}

void OcppJsonProtocol::onMessage(const std::string& payload, bool) {
    if (handleReadFrame(payload)) return;
    Json frame;
    try {
        frame = framework::parseJson<Json>(payload);
    } catch (const framework::JsonTooDeep& e) {
        refuseTooDeep(payload, e.what());
        return;
    } catch (const Json::out_of_range&) {  // a number no double holds
        refuseTooDeep(payload, "a number out of the range of a double");
        return;
    } catch (const Json::exception&) {  // no JSON
        logIgnored("!!! OCPP-J: FRAME THAT IS NO JSON IGNORED");
        return;
    }
    logFrame("<<<", frame);
    if (!frame.is_array() || frame.size() < 3 || !frame[0].is_number_integer() ||
        !frame[1].is_string()) {
        logIgnored("!!! OCPP-J: MALFORMED FRAME IGNORED");
        return;
    }
    const int type = frame[0].get<int>();
    if (type == kCall) {
        handleCall(frame);
    } else if (type == kCallResult || type == kCallError) {
        handleAnswer(frame);
    } else {
        logIgnored("!!! OCPP-J: FRAME OF UNKNOWN TYPE IGNORED");
    }
}

void OcppJsonProtocol::refuseTooDeep(const std::string& payload, const std::string& fault) {
    const std::optional<FrameHead> head = readFrameHead(payload);
    if (!head) {
        logIgnored("!!! OCPP-J: FRAME THAT IS NO JSON IGNORED");
        return;
    }
    if (head->type == kCall) {
        sendCallError(head->uniqueId, Error::ERRORCODE_FORMATION_VIOLATION, fault);
        return;
    }
    auto it = pending_.find(head->uniqueId);
    if (it == pending_.end()) {
        logAnswerToNoRequest(head->uniqueId);
        return;
    }
    Pending call = std::move(it->second);
    pending_.erase(it);
    call.timer.cancel();
    call.deferred.errback(framework::Failure(MessageError::invalidValue(fault)));
}

void OcppJsonProtocol::logIgnored(std::string_view kind, std::string_view detail) {
    const auto& log = connectionInfo().logger;
    if (!log) return;
    if (!outsideLog_) outsideLog_ = std::make_unique<framework::OutsideLog>(log);
    std::string line(kind);
    if (!detail.empty()) {
        line += " (";
        line += detail;
        line += ')';
    }
    outsideLog_->log(framework::LogLevel::Info, kind, connectionInfo().peer, line);
}

void OcppJsonProtocol::logAnswerToNoRequest(std::string_view uniqueId) {
    // The id cut and escaped: an id of any length and bytes makes one short line.
    logIgnored("!!! OCPP-J: ANSWER TO NO OPEN REQUEST IGNORED",
               framework::OutsideLog::peerText(uniqueId, MAX_LOGGED_ID_BYTES));
}

void OcppJsonProtocol::handleAnswer(const Json& frame) {
    const std::string id = frame[1].get<std::string>();
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        logAnswerToNoRequest(id);
        return;
    }
    Pending call = std::move(it->second);
    pending_.erase(it);
    MessagePtr response;
    try {
        if (frame[0] == kCallError) {
            response = std::make_shared<Error>(Error::fromCallError(frame));
        } else {
            if (frame.size() != 3) throw MessageError::invalidValue("not a CALLRESULT frame");
            response = MessagePtr(buildJsonMessage(frame[2], call.action + "Response"));
        }
    } catch (const std::exception&) {
        call.timer.cancel();
        call.deferred.errback(framework::Failure::current());
        return;
    }
    deliverAnswer(id, std::move(call), std::move(response));
}

void OcppJsonProtocol::deliverAnswer(const std::string& uniqueId, Pending call,
                                     MessagePtr response) {
    call.timer.cancel();
    try {
        if (Value* messageId = response->find("MessageID")) *messageId = uniqueId;
        call.deferred.callback(response);
    } catch (const std::exception&) {
        call.deferred.errback(framework::Failure::current());
    }
}

void OcppJsonProtocol::handleCall(const Json& frame) {
    const std::string id = frame[1].get<std::string>();
    if (frame.size() != 4 || !frame[2].is_string()) {
        sendCallError(id, Error::ERRORCODE_FORMATION_VIOLATION, "CALL frame malformed");
        return;
    }
    const std::string action = frame[2].get<std::string>();
    MessagePtr request;
    try {
        request = MessagePtr(buildJsonMessage(frame[3], action + "Request"));
    } catch (const MessageError& e) {
        if (e.kind() == MessageError::Kind::InvalidValue && std::string(e.what()).empty())
            sendCallError(id, Error::ERRORCODE_NOT_IMPLEMENTED,
                          "Requested Action is not known by receiver");
        else
            sendCallError(id, Error::ERRORCODE_FORMATION_VIOLATION, e.what());
        return;
    } catch (const std::exception& e) {
        sendCallError(id, Error::ERRORCODE_FORMATION_VIOLATION, e.what());
        return;
    }
    dispatchCall(id, std::move(request));
}

void OcppJsonProtocol::dispatchCall(const std::string& id, MessagePtr request) {
    if (Value* messageId = request->find("MessageID")) *messageId = id;
    const auto handler = type_->actionHandlers.find(&request->recordClass());
    if (handler == type_->actionHandlers.end() || !handler->second) {
        sendCallError(id, Error::ERRORCODE_NOT_IMPLEMENTED,
                      "Requested Action is not known by receiver");
        return;
    }
    framework::Deferred result;
    try {
        result = handler->second(request);
    } catch (const std::exception& e) {
        sendCallError(id, Error::ERRORCODE_INTERNAL_ERROR, e.what());
        return;
    }
    auto weak = std::weak_ptr<net::WebSocketClientProtocol>(shared_from_this());
    result.addBoth([weak, id](std::any outcome) -> std::any {
        auto self = std::static_pointer_cast<OcppJsonProtocol>(weak.lock());
        if (!self || self->closed_) return {};
        if (const auto* failure = std::any_cast<framework::Failure>(&outcome)) {
            self->sendCallError(id, Error::ERRORCODE_INTERNAL_ERROR, failure->what());
        } else if (const auto* response = std::any_cast<MessagePtr>(&outcome);
                   response != nullptr && *response) {
            self->answer(id, *response);
        } else {
            self->sendCallError(id, Error::ERRORCODE_INTERNAL_ERROR, "no answer record");
        }
        return {};
    });
}

void OcppJsonProtocol::answer(const std::string& uniqueId, const MessagePtr& response) {
    try {
        if (const auto* error = dynamic_cast<const Error*>(response.get())) {
            sendFrame(callErrorFrame(uniqueId, *error));
        } else {
            sendFrame(callResultFrame(uniqueId, *response));
        }
    } catch (const std::exception& e) {
        sendCallError(uniqueId, Error::ERRORCODE_INTERNAL_ERROR, e.what());
    }
}

void OcppJsonProtocol::sendCallError(const std::string& uniqueId, std::string_view code,
                                     const std::string& description) {
    sendFrame(callErrorFrame(uniqueId, code, description));
}

void OcppJsonProtocol::sendFrame(std::string frame) {
    const auto& info = connectionInfo();
    if (info.logFrames && info.logger) logFrame(">>>", Json::parse(frame, nullptr, false));
    sendMessage(std::move(frame));
}

void OcppJsonProtocol::logFrame(std::string_view direction, const Json& frame) {
    const auto& info = connectionInfo();
    if (!info.logFrames || !info.logger) return;
    if (!frameLog_)
        frameLog_ = std::make_unique<framework::OutsideLog>(
            info.logger, framework::OutsideLogOptions{.linesPerPeer = FRAME_LOG_LINES,
                                                      .linesPerWindow = FRAME_LOG_LINES,
                                                      .maxTextBytes = MAX_LOGGED_FRAME_BYTES});
    std::string line = "    [~] OCPP-J ";
    line += direction;
    line += ' ';
    line += maskForLog(frame).dump(-1, ' ', false, Json::error_handler_t::replace);
    frameLog_->log(framework::LogLevel::Info, "    [~] OCPP-J frames", info.peer, line);
}

Json OcppJsonProtocol::maskForLog(const Json& frame) {
    Json copy = frame;
    maskInPlace(copy);
    return copy;
}

}  // namespace ocpp
