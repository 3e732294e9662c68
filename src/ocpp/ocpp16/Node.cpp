/*
 * Keeps the fields of an OCPP record as an ordered list of name and value pairs and turns them
 * into JSON or text. initRecord fills the list from the record class and its base chain, setBody
 * then overwrites fields from a map, and find is the lookup behind field, set and the payload
 * writers. A payload comes either as a JSON tree from toPayload or as direct text from
 * writePayload, and both must apply the same rules on which fields are left out. toString gives
 * the log form and masks secret configuration values.
 */
#include "ocpp/ocpp16/Node.hpp"

#include "ocpp/ocpp16/PayloadWriter.hpp"

#include "ocpp/ocpp16/MessageError.hpp"

#include "framework/util/PyText.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>
#include <cctype>

namespace ocpp {

namespace {

// The quotes belong to the mask, so a masked value looks like a text field in the log.
constexpr std::string_view kSecretMask = "'***'";

// Texts go into log lines: a line break must not start a new line there.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

// Declared ahead because appendElement and appendRepr call each other for nested lists.
void appendRepr(std::string& out, const Value& value);

// A list element: texts without quotes, records by their text form, anything else as its
// Python text.
void appendElement(std::string& out, const Json& element) {
    if (element.is_string()) {
        appendEscaped(out, element.get_ref<const std::string&>());
    } else {
        out += framework::pyRepr(element);
    }
}

// Only the outer level drops the quotes: a list of A and B gives [A, B], while a list holding a
// list of A gives [['A']].
void appendElement(std::string& out, const Value& element) {
    if (element.isRecord()) {
        out += element.record().toString();
    } else if (element.isList()) {
        out += '[';
        bool first = true;
        for (const auto& inner : element.list()) {
            if (!first) out += ", ";
            first = false;
            appendRepr(out, inner);
        }
        out += ']';
    } else {
        appendElement(out, element.json());
    }
}

// Inside a nested list: texts quoted, as Python's str() of a list shows them.
void appendRepr(std::string& out, const Value& value) {
    if (value.isJson()) {
        out += framework::pyRepr(value.json());
    } else {
        appendElement(out, value);
    }
}

// A text that is the whole field is quoted, unlike a text inside a list. A list can be a Value
// list from initRecord or a JSON array stored by setBody, so each form has its own branch.
void appendFieldValue(std::string& out, const Value& value) {
    if (value.isRecord()) {
        out += value.record().toString();
        return;
    }
    if (value.isList()) {
        out += '[';
        bool first = true;
        for (const auto& element : value.list()) {
            if (!first) out += ", ";
            first = false;
            appendElement(out, element);
        }
        out += ']';
        return;
    }
    const Json& json = value.json();
    if (json.is_string()) {
        out += '\'';
        appendEscaped(out, json.get_ref<const std::string&>());
        out += '\'';
    } else if (json.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : json) {
            if (!first) out += ", ";
            first = false;
            appendElement(out, element);
        }
        out += ']';
    } else {
        out += framework::pyRepr(json);
    }
}

Value initialValue(const FieldInit& init) {
    switch (init.kind) {
        case FieldInit::Kind::Text:
            return Value(Json(std::string(init.text)));
        case FieldInit::Kind::Integer:
            return Value(Json(init.integer));
        case FieldInit::Kind::EmptyList:
            return Value(Value::List{});
        case FieldInit::Kind::NoValue:
            return Value();
        case FieldInit::Kind::Record:
            return Value(init.record->create());
    }
    // Reached only if kind holds none of the listed values.
    return Value();
}

}  // namespace

// Linear search in which the first match wins. The pointer leads into fields_, so it can go stale
// once set appends a new field.
Value* Node::find(std::string_view name) noexcept {
    for (auto& [fieldName, value] : fields_) {
        if (fieldName == name) return &value;
    }
    return nullptr;
}

const Value* Node::find(std::string_view name) const noexcept {
    return const_cast<Node*>(this)->find(name);
}

Value& Node::field(std::string_view name) {
    if (Value* value = find(name)) return *value;
    throw MessageError::missingAttribute("'" + std::string(className()) +
                                         "' record has no field '" + std::string(name) + "'");
}

const Value& Node::field(std::string_view name) const {
    return const_cast<Node*>(this)->field(name);
}

// An existing field keeps its place; a new name goes to the end. A name added this way shows up in
// toDict and toString, but in a payload only if the class lists it in ownFields.
Value& Node::set(std::string_view name, Value value) {
    if (Value* existing = find(name)) {
        *existing = std::move(value);
        return *existing;
    }
    return fields_.emplace_back(std::string(name), std::move(value)).second;
}

// Own fields come before those of each base, so find prefers the derived entry if a name occurs
// twice. With 2 own and 3 base fields, 5 places are reserved. Entries are appended without a
// check, so a second call would double them.
void Node::initRecord(const RecordClass& cls) {
    std::size_t count = 0;
    for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) count += c->ownFields.size();
    fields_.reserve(count);
    for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) {
        for (const FieldSpec& fieldSpec : c->ownFields)
            fields_.emplace_back(std::string(fieldSpec.name), initialValue(fieldSpec.init));
    }
}

void Node::setBody(const Json& params) {
    _setBody(params);
}

// Null leaves the fields as they are, and any other value that is not a map raises wrongType
// before a field is touched.
void Node::_setBody(const Json& params) {
    if (params.is_null()) return;
    if (!params.is_object()) {
        throw MessageError::wrongType("'" + std::string(className()) +
                                      "' is filled from a map, not from " + params.type_name());
    }
    for (const auto& [key, value] : params.items()) {
        Value* target = find(key);
        // Unknown keys are ignored, and a field that holds a record keeps it. Other fields take
        // the JSON value without a type check.
        if (target != nullptr && !target->isRecord()) *target = Value(value);
    }
}

Json Node::toDict() const {
    Json out = Json::object();
    for (const auto& [name, value] : fields_) out[name] = value.toJson();
    return out;
}

// Only the class's own fields are sent, in their declared order; those of initBase are not. Local
// fields stay out, and a field that is neither local nor optional is written even when empty.
Json Node::toPayload() const {
    Json out = Json::object();
    for (const FieldSpec& fieldSpec : recordClass().ownFields) {
        if (fieldSpec.role == FieldRole::Local) continue;
        const Value* value = find(fieldSpec.name);
        if (value == nullptr) continue;
        Json payload = value->toPayload();
        // Tested on the payload, not on the field, because a nested record may turn into {} only
        // when it is converted.
        if (fieldSpec.role == FieldRole::Optional && framework::isEmptyValue(payload)) continue;
        out[std::string(fieldSpec.name)] = std::move(payload);
    }
    return out;
}

// The serializer appends to the same string as key, so pieces land in call order and the string
// must outlive the writer. Invalid UTF-8 is replaced instead of raising an error.
PayloadWriter::PayloadWriter(std::string& o)
    : out(o),
      serializer_(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(o),
                  ' ', Json::error_handler_t::replace) {}

void PayloadWriter::json(const Json& value) { serializer_.dump(value, false, false, 0); }

// The name is written without escaping, so it must not contain quotes, backslashes or control
// characters.
void PayloadWriter::key(std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

namespace {
// What isEmptyValue calls empty, in text form: none, "", [] and {}.
bool isEmptyText(std::string_view text) {
    return text == "null" || text == "\"\"" || text == "[]" || text == "{}";
}
}  // namespace

std::string Node::payloadText() const {
    std::string out;
    out.reserve(256);
    PayloadWriter writer(out);
    writePayload(writer);
    return out;
}

// Must pick the same fields as toPayload. The value is written first and judged by its text
// afterwards, which avoids building a JSON tree.
void Node::writePayload(PayloadWriter& writer) const {
    std::string& out = writer.out;
    out += '{';
    bool first = true;
    for (const FieldSpec& fieldSpec : recordClass().ownFields) {
        if (fieldSpec.role == FieldRole::Local) continue;
        const Value* value = find(fieldSpec.name);
        if (value == nullptr) continue;
        // Taken before the comma, so cutting back to it removes comma, key and value together.
        // After {"a":1 an empty optional b adds ,"b":[] and the cut restores {"a":1.
        const std::size_t start = out.size();
        if (!first) out += ',';
        writer.key(fieldSpec.name);
        const std::size_t valueStart = out.size();
        value->writePayload(writer);
        // An optional field whose payload is empty is left out again.
        if (fieldSpec.role == FieldRole::Optional &&
            isEmptyText(std::string_view(out).substr(valueStart))) {
            out.resize(start);
            continue;
        }
        // Set only for a field that stays; if the first one is cut, the next must still come
        // without a comma.
        first = false;
    }
    out += '}';
}

// A record without an export fails here instead of giving an empty object.
Json Node::exportMessage() const {
    throw MessageError::missingAttribute("'" + std::string(className()) + "' record has no export");
}

std::string Node::toString() const {
    const Value* key = find("key");
    // The decision rests on the text in the key field, while the masking applies to the value
    // field of the same record.
    const bool maskValue = key != nullptr && key->isText() && isSecretConfigurationKey(key->text());

    std::string out = "{";
    out += className();
    out += ": {";
    bool first = true;
    for (const auto& [name, value] : fields_) {
        if (name == "template") continue;
        if (!first) out += ", ";
        first = false;
        out += name;
        out += ':';
        if (maskValue && name == "value") {
            out += kSecretMask;
        } else {
            appendFieldValue(out, value);
        }
    }
    out += "}}";
    return out;
}

// The whole name must match, ignoring case: authorizationkey does, AuthorizationKey2 does not. The
// casts are needed because std::tolower is undefined for negative char values.
bool Node::isSecretConfigurationKey(std::string_view key) noexcept {
    constexpr std::string_view kSecret = "AuthorizationKey";
    return std::equal(key.begin(), key.end(), kSecret.begin(), kSecret.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Classes are compared by address, and fields in stored order, so the same fields in another order
// are not equal.
bool operator==(const Node& a, const Node& b) {
    return &a.recordClass() == &b.recordClass() && a.fields_ == b.fields_;
}

}  // namespace ocpp
