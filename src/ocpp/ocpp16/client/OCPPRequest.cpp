/*
 * Turns a queued charge-point request into its stored JSON form and back. The constructor derives
 * the session id, transaction id, connector and transaction flag from the session and the message.
 * Export either builds a JSON tree (exportRequest) or writes text directly (appendExportText);
 * both hold the same members under the same conditions, so a change to one belongs in the other
 * and in the reader. Reading back checks the members, finds the message class by its name,
 * rebuilds the message, and then lets the stored values replace what the constructor derived
 * without a session.
 */
#include "ocpp/ocpp16/client/OCPPRequest.hpp"

#include "domain/Session.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ocpp {

namespace {

// The request classes of the charge point that a stored request may carry.
constexpr std::array kStorableClasses{
    &AuthorizeRequest::kClass,
    &BootNotificationRequest::kClass,
    &DataTransferRequest::kClass,
    &DiagnosticsStatusNotificationRequest::kClass,
    &FirmwareStatusNotificationRequest::kClass,
    &HeartbeatRequest::kClass,
    &LocalEMVPreAuthorizationRequest::kClass,
    &LocalEMVSettlementRequest::kClass,
    &MeterValuesRequest::kClass,
    &StartTransactionRequest::kClass,
    &StatusNotificationRequest::kClass,
    &StopTransactionRequest::kClass,
    &TotalCostsRequest::kClass,
    &VehicleIDRequest::kClass,
};

// Exact match on the class name; null when the class is not in the table. Export does not consult
// the table, so a request class missing there can be written but makes rebuildMessage throw when
// it is read back.
const RecordClass* storableClass(std::string_view name) {
    for (const RecordClass* cls : kStorableClasses) {
        if (cls->name == name) return cls;
    }
    return nullptr;
}

// The form is chosen by fromExport here and in appendExportText, while rebuildMessage chooses by
// fromExportText. A class therefore needs both set or neither, or its message is read in another
// form than it was written.
Json messageExport(const Node& message) {
    // The transaction messages have an export of their own (and a rebuild from it).
    if (message.recordClass().fromExport != nullptr) return message.exportMessage();
    return message.toDict();
}

MessagePtr rebuildMessage(std::string_view typeName, std::string_view exported) {
    const RecordClass* cls = storableClass(typeName);
    if (cls == nullptr)
        throw std::invalid_argument("unknown message type '" + std::string(typeName) + "'");
    // For a class with its own rebuild this reader only checks that the text starts an object;
    // fromExportText then gets the whole text again.
    JsonReader reader(exported);
    if (reader.peek() != JsonReader::Kind::Object)
        throw std::invalid_argument("the message of a stored request is not a map");
    if (cls->fromExportText != nullptr) {
        std::unique_ptr<Node> message = cls->fromExportText(exported);
        if (!message)
            throw std::invalid_argument("'" + std::string(typeName) +
                                        "' cannot be rebuilt from its export");
        return MessagePtr(std::move(message));
    }
    std::unique_ptr<Node> message = cls->create();
    reader.beginObject();
    for (std::string_view name; reader.nextKey(name);) {
        // Fields the class does not know are skipped instead of failing the load, and a known
        // field absent from the text keeps what create() gave it.
        if (std::as_const(*message).find(name) != nullptr) {
            message->assign(name, reader.value());
        } else {
            reader.skip();
        }
    }
    reader.finish();
    return MessagePtr(std::move(message));
}

// The id keeps its JSON type, number or text. Null comes back when the message has no such field,
// when the field is not plain JSON, or when the id is not a valid OCPP transaction id.
Json transactionIdOf(const Node& message) {
    const Value* id = message.find("transactionId");
    if (id == nullptr || !id->isJson()) return nullptr;
    return OCPProtocol::isValidOCPPTransactionId(id->json()) ? id->json() : Json();
}

std::optional<int> messageConnector(const Node* message) {
    if (message == nullptr) return std::nullopt;
    const Value* id = message->find("connectorId");
    if (id == nullptr || !id->isJson() || !id->json().is_number_integer()) return std::nullopt;
    const auto value = id->json().get<std::int64_t>();
    // Connector 0 is accepted; -1 and 2147483648 give none. An unsigned number too large for int64
    // turns negative in the conversion above and is refused here as well.
    if (value < 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// The connector goes with the stored request when its message does not carry it.
bool storesConnector(const OCPPRequest& request) {
    // A message without a connector compares unequal to a known one, so the connector is stored.
    // With connector 2 known and connectorId 2 in the message nothing is stored, as the
    // constructor finds it in the message again on reload.
    return request.connectorId && request.bTransactionRelated &&
           messageConnector(request.reqMsg.get()) != request.connectorId;
}

}  // namespace

std::string_view OCPPRequest::statusName(Status status) noexcept {
    switch (status) {
        case Status::OPEN:
            return "OPEN";
        case Status::PENDING:
            return "PENDING";
        case Status::CALLED:
            return "CALLED";
        case Status::RETRYING:
            return "RETRYING";
        case Status::COMPLETED:
            return "COMPLETED";
        case Status::ERROR_INTERNAL:
            return "ERROR_INTERNAL";
        case Status::NO_ANSWER:
            return "NO_ANSWER";
        case Status::READ_FROM_FILE:
            return "READ_FROM_FILE";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new state has no name here.
    return "UNKNOWN";
}

// The derived fields are set once, here: replacing reqMsg later does not refresh them. Without a
// message the transaction flag stays false and the transaction id null.
OCPPRequest::OCPPRequest(std::optional<framework::Deferred> dCaller, SharedId uuid,
                         MessagePtr message, int priorityValue, Dispatcher dispatcher,
                         std::shared_ptr<domain::Session> session, bool persistent)
    : uuidRequest(std::move(uuid)),
      reqMsg(std::move(message)),
      priority(priorityValue),
      dispatch(std::move(dispatcher)),
      defer(std::move(dCaller)),
      transaction(std::move(session)),
      bPersistent(persistent) {
    if (transaction) sessionId = transaction->sessionId;
    if (reqMsg) {
        // A MeterValues without a session (a triggered sample) is no transaction message.
        bTransactionRelated = isOwnClassIn(TRANSACTION_RELATED_MESSAGES, *reqMsg) &&
                              (transaction || !isOwnClass<MeterValuesRequest>(*reqMsg));
        ocppTransactionId = transactionIdOf(*reqMsg);
    }
    // The session's connector takes precedence; the message's own is used when there is no session
    // or the session has none.
    connectorId = transaction && transaction->connectorId ? transaction->connectorId
                                                          : messageConnector(reqMsg.get());
}

// Unknown values are written as null, not left out, because fromExportText demands every member
// except connectorId. State, retry count, error, dispatcher and deferred result are not part of
// the stored form.
Json OCPPRequest::exportRequest() const {
    Json out = Json::object();
    out["uuidRequest"] = uuidRequest;
    out["messageType"] = reqMsg ? Json(std::string(reqMsg->className())) : Json();
    out["message"] = reqMsg ? messageExport(*reqMsg) : Json();
    out["priority"] = priority;
    out["sessionId"] = sessionId ? Json(*sessionId) : Json();
    out["ocppTransactionId"] = ocppTransactionId;
    out["bTransactionRelated"] = bTransactionRelated;
    out["bPersistent"] = bPersistent;
    if (storesConnector(*this)) out["connectorId"] = *connectorId;
    return out;
}

std::string OCPPRequest::exportText() const {
    std::string out;
    out.reserve(512);
    appendExportText(out);
    return out;
}

void OCPPRequest::appendExportText(std::string& out) const {
    PayloadWriter writer(out, PayloadWriter::Style::Stored);
    out += '{';
    writer.key("uuidRequest");
    writer.text(uuidRequest);
    writer.separator();
    writer.key("messageType");
    if (reqMsg) {
        writer.text(reqMsg->className());
    } else {
        writer.null();
    }
    writer.separator();
    writer.key("message");
    if (!reqMsg) {
        writer.null();
    } else if (reqMsg->recordClass().fromExport != nullptr) {
        reqMsg->writeExport(writer);
    } else {
        reqMsg->writeDict(writer);
    }
    writer.separator();
    writer.key("priority");
    writer.integer(priority);
    writer.separator();
    writer.key("sessionId");
    if (sessionId) {
        writer.text(*sessionId);
    } else {
        writer.null();
    }
    writer.separator();
    writer.key("ocppTransactionId");
    writer.json(ocppTransactionId);
    writer.separator();
    writer.key("bTransactionRelated");
    writer.boolean(bTransactionRelated);
    writer.separator();
    writer.key("bPersistent");
    writer.boolean(bPersistent);
    // The separator belongs inside the condition, so that no comma is left before the closing
    // brace when the connector is not stored.
    if (storesConnector(*this)) {
        writer.separator();
        writer.key("connectorId");
        writer.integer(*connectorId);
    }
    out += '}';
}

OCPPRequestPtr OCPPRequest::fromExport(const Json& exported) {
    // Invalid UTF-8 is replaced instead of making dump throw. Going through text keeps one set of
    // checks for both ways of reading.
    return fromExportText(exported.dump(-1, ' ', false, Json::error_handler_t::replace));
}

OCPPRequestPtr OCPPRequest::fromExportText(std::string_view text) {
    JsonReader reader(text);
    if (reader.peek() != JsonReader::Kind::Object)
        throw std::invalid_argument("a stored request is not a map");
    // The order must match kNames below, since a position in that array is used as the index into
    // values; kMembers is the count.
    enum Member : std::size_t {
        kUuid,
        kType,
        kPriority,
        kSessionId,
        kMessage,
        kTransactionId,
        kRelated,
        kPersistent,
        kConnector,
        kMembers
    };
    constexpr std::array<std::string_view, kMembers> kNames{
        "uuidRequest",       "messageType",         "priority",   "sessionId", "message",
        "ocppTransactionId", "bTransactionRelated", "bPersistent", "connectorId"};
    // An empty optional means the member was absent, a JSON null that it was present without a
    // value; the check in member() rests on this difference.
    std::array<std::optional<Json>, kMembers> values;
    std::string_view message;  // rebuilt once the type is known
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        const auto* name = std::find(kNames.begin(), kNames.end(), key);
        if (name == kNames.end()) {
            reader.skip();
            continue;
        }
        // For example, "priority" is found at offset 2, which is kPriority.
        const auto index = static_cast<std::size_t>(name - kNames.begin());
        if (index == kMessage) {
            message = reader.rawValue();
            // Only the raw text is kept, as messageType may come after the message. The null
            // merely marks the member as present.
            values[index] = Json();
        } else {
            values[index] = reader.value().json();
        }
    }
    reader.finish();
    // Gives a reference into values, so values must stay unchanged while the references taken
    // below are in use.
    const auto member = [&](Member index) -> const Json& {
        if (!values[index])
            throw std::invalid_argument("stored request without '" + std::string(kNames[index]) +
                                        "'");
        return *values[index];
    };

    const Json& uuid = member(kUuid);
    const Json& type = member(kType);
    const Json& priority = member(kPriority);
    const Json& sessionId = member(kSessionId);
    if (!uuid.is_string() || uuid.get_ref<const std::string&>().empty())
        throw std::invalid_argument("stored request without a request id");
    if (!type.is_string()) throw std::invalid_argument("stored request without a message type");
    if (!priority.is_number_integer())
        throw std::invalid_argument("stored request with a priority that is not an integer");
    if (!sessionId.is_null() && !sessionId.is_string())
        throw std::invalid_argument("stored request with a session id that is not a text");

    // Called only for its check: a missing message is reported by name before an empty text
    // reaches rebuildMessage.
    member(kMessage);
    MessagePtr rebuilt = rebuildMessage(type.get_ref<const std::string&>(), message);
    auto request =
        std::make_shared<OCPPRequest>(std::nullopt, uuid.get<std::string>(), std::move(rebuilt),
                                      domain::storedInteger<int>(priority));
    if (sessionId.is_string()) request->sessionId = sessionId.get<std::string>();
    // The stored id wins over the one the constructor read from the message, even when it is null.
    request->ocppTransactionId = member(kTransactionId);
    const Json& related = member(kRelated);
    const Json& persistent = member(kPersistent);
    if (!related.is_boolean() || !persistent.is_boolean())
        throw std::invalid_argument("stored request with flags that are not true or false");
    // Needed for a session's MeterValues: built without a session object, the constructor marked
    // it as no transaction message, and the stored flag restores that.
    request->bTransactionRelated = related.get<bool>();
    request->bPersistent = persistent.get<bool>();
    // Optional: files written before it was kept have none.
    if (const auto& connector = values[kConnector];
        connector && connector->is_number_integer() && connector->get<std::int64_t>() >= 0 &&
        connector->get<std::int64_t>() <= INT32_MAX)
        request->connectorId = connector->get<int>();
    // The queue's pass sends only OPEN requests that have a dispatcher, so this one waits until
    // updateOCPPRequest supplies one and resets the state. Until then a transaction message holds
    // back the later ones of its session or connector.
    request->status = READ_FROM_FILE;
    request->bOfflineRequest = true;
    // Lets updateTransactionIdOnOCPPRequestsMessages put the real transaction id into the message;
    // it leaves the id alone where this flag is false.
    request->bMutateMsgAllowed = true;
    return request;
}

// A missing session id or message shows as None. This is not the stored form and cannot be read
// back by fromExportText.
std::string OCPPRequest::toString() const {
    std::string out = "OCPPRequest(uuidRequest=" + framework::quotedText(uuidRequest);
    out += ", status=";
    out += statusName(status);
    out += ", priority=" + std::to_string(priority);
    out += ", sessionId=" + (sessionId ? framework::quotedText(*sessionId) : std::string("None"));
    out += ", reqMsg=" + (reqMsg ? reqMsg->toString() : std::string("None"));
    out += ")";
    return out;
}

}  // namespace ocpp
