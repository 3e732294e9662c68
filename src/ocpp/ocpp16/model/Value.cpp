#include "ocpp/ocpp16/model/Value.hpp"

#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include "ocpp/ocpp16/model/CompactList.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/Node.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"
#include "ocpp/ocpp16/model/Vocabulary.hpp"

#include <limits>
#include <stdexcept>

namespace ocpp {

void ValueList::reserve(size_type n) {
    if (n <= capacity()) return;
    auto* grown = static_cast<Block*>(::operator new(sizeof(Block) + n * sizeof(Value)));
    grown->size = static_cast<std::uint32_t>(size());
    grown->room = static_cast<std::uint32_t>(n);
    if (block_ != nullptr) {
        // A value moves by its bytes (a moved-from value owns nothing).
        std::memcpy(static_cast<void*>(reinterpret_cast<unsigned char*>(grown) + sizeof(Block)),
                    static_cast<const void*>(entries()), size() * sizeof(Value));
        ::operator delete(block_);
    }
    block_ = grown;
}

void ValueList::throwOutOfRange() {
    throw std::out_of_range("ValueList::at: no such entry");
}

Value::List* Value::listIn() noexcept {
    return std::launder(reinterpret_cast<List*>(bytes_ + 8));
}

const Value::List* Value::listIn() const noexcept {
    return std::launder(reinterpret_cast<const List*>(bytes_ + 8));
}

Value::Value(const Json& json) : Value() {
    fromJson(json);
}

Value::Value(Json&& json) : Value() {
    fromJson(std::move(json));
}

Value::Value(List list) : Value() {
    static_assert(sizeof(List) <= 8 && alignof(List) <= alignof(void*));
    ::new (static_cast<void*>(bytes_ + 8)) List(std::move(list));
    bytes_[0] = static_cast<unsigned char>(Kind::List);
}

Value::Value(std::unique_ptr<Node> record) : Value() {
    if (!record) throw std::invalid_argument("a field cannot hold a null record");
    setScalar(Kind::Record, record.release());
}

Value Value::staticText(std::string_view text) noexcept {
    Value out = plainStaticText(text);
    if (text.size() > kShortText &&
        detail::plainTextEnd(text.data(), text.data() + text.size()) != text.data() + text.size())
        out.bytes_[1] = 0;
    return out;
}

Value Value::plainStaticText(std::string_view text) noexcept {
    if (text.size() > kShortText) return plainTextReference(text, 0);
    Value out;
    out.bytes_[0] =
        static_cast<unsigned char>(static_cast<unsigned>(Kind::ShortText) | (text.size() << 4));
    detail::copyText(out.bytes_ + 1, text.data(), text.size());
    return out;
}

Value Value::plainTextReference(std::string_view text, unsigned char placeByte) noexcept {
    Value out;
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(out.bytes_ + 4, &size, sizeof size);
    out.setScalar(Kind::StaticText, text.data());
    out.bytes_[1] = 1;
    out.bytes_[2] = placeByte;
    return out;
}

Value Value::vocabularyStaticText(std::size_t place) noexcept {
    // By reference, short texts too: whoever keeps the value knows its place without a lookup.
    return plainTextReference(vocabularyTexts()[place],
                              place < 255 ? static_cast<unsigned char>(place + 1) : 0);
}

Value Value::vocabularyOrText(std::string_view text) {
    if (const std::ptrdiff_t place = vocabularyPlace(text); place >= 0)
        return vocabularyStaticText(static_cast<std::size_t>(place));
    return Value(text);
}

void Value::setText(std::string_view text) {
    if (text.size() <= kShortText) {
        bytes_[0] =
            static_cast<unsigned char>(static_cast<unsigned>(Kind::ShortText) | (text.size() << 4));
        detail::copyText(bytes_ + 1, text.data(), text.size());
        return;
    }
    // A text of the vocabulary tables (measurands, contexts) is kept by reference, no copy.
    if (const std::ptrdiff_t place = vocabularyLongPlace(text); place >= 0) {
        *this = vocabularyStaticText(static_cast<std::size_t>(place));
        return;
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a field text is limited to 4 GiB");
    const auto size = static_cast<std::uint32_t>(text.size());
    char* block = new char[size];
    std::memcpy(block, text.data(), size);
    std::memcpy(bytes_ + 4, &size, sizeof size);
    setScalar(Kind::LongText, block);
    bytes_[1] = 0;
}

void Value::fromJson(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return;
        case Json::value_t::boolean:
            setScalar(Kind::Bool, static_cast<std::uint64_t>(json.get<bool>() ? 1 : 0));
            return;
        case Json::value_t::number_integer:
            setScalar(Kind::Integer, json.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            setScalar(Kind::Unsigned, json.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            setScalar(Kind::Decimal, json.get<double>());
            return;
        case Json::value_t::string:
            setText(json.get_ref<const std::string&>());
            return;
        default:
            setScalar(Kind::Json, new Json(json));
            return;
    }
}

void Value::fromJson(Json&& json) {
    if (json.is_object() || json.is_array() || json.is_binary() || json.is_discarded()) {
        setScalar(Kind::Json, new Json(std::move(json)));
        return;
    }
    fromJson(static_cast<const Json&>(json));
}

std::unique_ptr<Node> Value::cloneRecord(const Node& record) {
    return record.clone();
}

void Value::releaseOwned() noexcept {
    switch (kind()) {
        case Kind::LongText:
            delete[] pointer<char>();
            break;
        case Kind::Json:
            delete pointer<Json>();
            break;
        case Kind::Record:
            delete pointer<Node>();
            break;
        case Kind::List:
            listIn()->~List();
            break;
        case Kind::Compact:
            CompactList::release(pointer<void>());
            break;
        default:
            break;
    }
}

void Value::copyOwned(const Value& other) {
    switch (other.kind()) {
        case Kind::LongText:
            setText(other.text());
            if (kind() == Kind::LongText) bytes_[1] = other.bytes_[1];
            break;
        case Kind::Json:
            setScalar(Kind::Json, new Json(*other.pointer<Json>()));
            break;
        case Kind::Record:
            setScalar(Kind::Record, other.pointer<Node>()->clone().release());
            break;
        case Kind::List:
            ::new (static_cast<void*>(bytes_ + 8)) List(*other.listIn());
            bytes_[0] = static_cast<unsigned char>(Kind::List);
            break;
        case Kind::Compact:
            setScalar(Kind::Compact, CompactList::copy(other.pointer<const void>()));
            break;
        default:
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            break;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Json Value::scalarJson() const {
    switch (kind()) {
        case Kind::Bool:
            return Json(payload<std::uint64_t>() != 0);
        case Kind::Integer:
            return Json(payload<std::int64_t>());
        case Kind::Unsigned:
            return Json(payload<std::uint64_t>());
        case Kind::Decimal:
            return Json(payload<double>());
        default:
            return Json();
    }
}

Json Value::json() const {
    switch (kind()) {
        case Kind::Record:
            throw MessageError::wrongType("the field holds a record, not a value");
        case Kind::List:
        case Kind::Compact:
            throw MessageError::wrongType("the field holds a list of entries, not a value");
        case Kind::ShortText:
        case Kind::LongText:
        case Kind::StaticText:
            return Json(std::string(text()));
        case Kind::Json:
            return *pointer<Json>();
        default:
            return scalarJson();
    }
}

void Value::throwNotText() const {
    if (!isJson()) json();  // throws
    throw MessageError::wrongType(std::string("the field holds ") + json().type_name() +
                                  ", not text");
}

Node& Value::record() {
    if (!isRecord()) throw MessageError::wrongType("the field holds no record");
    return *pointer<Node>();
}

const Node& Value::record() const {
    return const_cast<Value*>(this)->record();
}

Value::List& Value::list() {
    if (!isList()) throw MessageError::wrongType("the field holds no list of entries");
    if (kind() == Kind::Compact) expand();
    return *listIn();
}

const Value::List& Value::list() const {
    return const_cast<Value*>(this)->list();
}

bool Value::compact() {
    if (kind() != Kind::List || listIn()->empty()) return false;
    void* block = CompactList::encode(*listIn());
    if (block == nullptr) return false;
    listIn()->~List();
    setScalar(Kind::Compact, block);
    return true;
}

void Value::expand() const {
    auto* self = const_cast<Value*>(this);
    List entries = CompactList::decode(pointer<const void>());
    CompactList::release(pointer<void>());
    ::new (static_cast<void*>(self->bytes_ + 8)) List(std::move(entries));
    self->bytes_[0] = static_cast<unsigned char>(Kind::List);
}

const Value::List& Value::entries(List& decoded) const {
    if (kind() != Kind::Compact) return *listIn();
    decoded = CompactList::decode(pointer<const void>());
    return decoded;
}

Value& Value::append(Value entry) {
    if (kind() == Kind::Compact) expand();
    if (kind() == Kind::Json && pointer<Json>()->is_array()) {
        Json& array = *pointer<Json>();
        List entries;
        entries.reserve(array.size() + 1);
        for (auto& element : array) entries.emplace_back(std::move(element));
        *this = Value(std::move(entries));
    }
    if (!isList()) throw MessageError::missingAttribute("the field holds no list to append to");
    return listIn()->emplace_back(std::move(entry));
}

bool Value::isEmptyContainer() const noexcept {
    return kind() == Kind::Json ? pointer<Json>()->empty() : listIn()->empty();
}

Json Value::toJson() const {
    switch (kind()) {
        case Kind::Record:
            return pointer<Node>()->toDict();
        case Kind::List:
        case Kind::Compact: {
            Json out = Json::array();
            List decoded;
            for (const auto& entry : entries(decoded)) out.push_back(entry.toJson());
            return out;
        }
        default:
            return json();
    }
}

Json Value::toPayload() const {
    switch (kind()) {
        case Kind::Record:
            return pointer<Node>()->toPayload();
        case Kind::List:
        case Kind::Compact: {
            Json out = Json::array();
            List decoded;
            for (const auto& entry : entries(decoded)) out.push_back(entry.toPayload());
            return out;
        }
        default:
            return json();
    }
}

void Value::write(PayloadWriter& writer, bool dict) const {
    const PayloadWriter::Scope scope(writer);
    writeInScope(writer, dict);
    scope.done();
}

void Value::writeOther(PayloadWriter& writer, bool dict) const {
    switch (kind()) {
        case Kind::None:
            writer.put("null");
            break;
        case Kind::Bool:
            writer.put(payload<std::uint64_t>() != 0 ? std::string_view("true")
                                                     : std::string_view("false"));
            break;
        case Kind::Integer:
            writer.integer(payload<std::int64_t>());
            break;
        case Kind::Unsigned:
            writer.unsignedInteger(payload<std::uint64_t>());
            break;
        case Kind::Decimal:
            writer.json(scalarJson());
            break;
        case Kind::ShortText:
        case Kind::LongText:
        case Kind::StaticText:
            // Texts that need an escape (writeInScope writes the plain ones).
            writer.putText(text());
            break;
        case Kind::Json:
            writer.json(*pointer<Json>());
            break;
        case Kind::Record:
            if (dict) {
                pointer<Node>()->writeDict(writer);
            } else {
                pointer<Node>()->writePayload(writer);
            }
            break;
        case Kind::Compact:
            // Written from the block itself (no entry is made), unless a record in it writes
            // its payload its own way.
            if (dict) {
                CompactList::writeDict(pointer<const void>(), writer);
                break;
            }
            if (CompactList::writePayload(pointer<const void>(), writer)) break;
            [[fallthrough]];
        case Kind::List: {
            writer.put('[');
            bool first = true;
            List decoded;
            for (const auto& entry : entries(decoded)) {
                if (!first) writer.putSeparator();
                first = false;
                entry.writeInScope(writer, dict);
            }
            writer.put(']');
        }
    }
}

void Value::throwNotA(std::string_view expected) const {
    if (!isRecord())
        throw MessageError::wrongType("the field holds no " + std::string(expected) + " record");
    throw MessageError::wrongType("the field holds a " + std::string(pointer<Node>()->className()) +
                                  " record, not a " + std::string(expected));
}

namespace {
bool listEqualsArray(const Value::List& list, const Json& array) {
    if (list.size() != array.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!(list[i] == Value(array[i]))) return false;
    }
    return true;
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    if (a.isText() || b.isText()) return a.isText() && b.isText() && a.text() == b.text();
    if (a.isRecord() && b.isRecord()) return a.record() == b.record();
    Value::List aDecoded;
    Value::List bDecoded;
    if (a.isList() && b.isList()) return a.entries(aDecoded) == b.entries(bDecoded);
    const bool aArray = a.kind() == Kind::Json && a.pointer<Json>()->is_array();
    const bool bArray = b.kind() == Kind::Json && b.pointer<Json>()->is_array();
    if (a.isList() && bArray) return listEqualsArray(a.entries(aDecoded), *b.pointer<Json>());
    if (b.isList() && aArray) return listEqualsArray(b.entries(bDecoded), *a.pointer<Json>());
    if (!a.isJson() || !b.isJson()) return false;
    if (a.kind() == Kind::Json || b.kind() == Kind::Json) return a.json() == b.json();
    // Numbers compare across their kinds, as Json values do.
    return a.scalarJson() == b.scalarJson();
}

}  // namespace ocpp
