/*
 * Stores the fields of a record, fills them from JSON and writes them as payload, export or log
 * text. The class tables list a record's rows, its own first and then those of each base along
 * initBase, and the position in that walk is the row index used throughout. Held rows have slots
 * inline or in one heap block, lazy rows stay at a shared initial value until written, and fields
 * added by name sit in the extras. initRecord must set the layout before rows can be found;
 * lookups then go from name to index to slot, and last to the extras.
 */
#include "ocpp/ocpp16/model/Node.hpp"

#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"

#include "framework/util/JsonDump.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace ocpp {

namespace {

// Carries its own quotes, so a masked value looks like any other text field in the log.
constexpr std::string_view kSecretMask = "'***'";

// Texts go into log lines: a line break must not start a new line there.
void appendEscaped(std::string& out, std::string_view text) {
    // Only the two line break characters are changed. Backslashes and quotes pass through as they
    // are, so the result is meant for reading and cannot be parsed back reliably.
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

// Declared ahead because it and appendElement call each other for lists within lists.
void appendRepr(std::string& out, const Value& value);

// A list element: texts without quotes, records by their text form, anything else in its
// text form (framework::reprText).
void appendElement(std::string& out, const Json& element) {
    if (element.is_string()) {
        appendEscaped(out, element.get_ref<const std::string&>());
    } else {
        out += framework::reprText(element);
    }
}

// Quoting depends on depth: a text directly in a field's list is bare, one in a list inside that
// list goes through appendRepr and is quoted. A list of the text a and a list holding b comes out
// with a bare and b in quotes.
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

// Inside a nested list: texts quoted, as a list's text form shows them.
void appendRepr(std::string& out, const Value& value) {
    if (value.isJson()) {
        out += framework::reprText(value.json());
    } else {
        appendElement(out, value);
    }
}

// Records and lists are tested before the JSON form is asked for, so records inside them go
// through toString and keep its masking. A JSON array gets the same bracketed form as a list, with
// its texts bare.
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
    if (value.isText()) {
        out += '\'';
        appendEscaped(out, value.text());
        out += '\'';
        return;
    }
    const Json json = value.json();
    if (json.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : json) {
            if (!first) out += ", ";
            first = false;
            appendElement(out, element);
        }
        out += ']';
    } else {
        out += framework::reprText(json);
    }
}

// Whether the initial value is a heap block of each record's own (a list or a nested record).
bool ownsInitialValue(const FieldInit& init) noexcept {
    return init.kind == FieldInit::Kind::EmptyList || init.kind == FieldInit::Kind::Record;
}

// Lists and nested records are made anew on every call, so no two records share one. That is why
// ownsInitialValue keeps these two kinds out of the shared initial slots.
Value initialValue(const FieldInit& init) {
    switch (init.kind) {
        case FieldInit::Kind::Text:
            return Value::staticText(init.text);
        case FieldInit::Kind::Integer:
            return Value(init.integer);
        case FieldInit::Kind::EmptyList:
            return Value(Value::List{});
        case FieldInit::Kind::NoValue:
            return Value();
        case FieldInit::Kind::Record:
            return Value(init.record->create());
    }
    return Value();
}

}  // namespace

// Copies what a record keeps beside its slots; null when there is nothing. The layout stays null
// in the copy because the caller hands it to setOutside together with the result.
std::unique_ptr<Node::Outside> Node::copyOutside(const Node& other) {
    const Outside* kept = other.outside();
    if (kept == nullptr) return nullptr;
    auto copy = std::make_unique<Outside>(Outside{nullptr, kept->extras, nullptr});
    if (kept->lazy) {
        const std::size_t count = kept->layout->lazySlots;
        copy->lazy = std::make_unique<Value[]>(count);
        for (std::size_t i = 0; i < count; ++i) copy->lazy[i] = kept->lazy[i];
    }
    return copy;
}

// The outside part is copied first, while there are no slots to give back if that fails. If
// copying a value throws, `done` counts the slots built so far, and just those are destroyed
// before the storage is freed. The layout is set last, once every slot is built.
Node::Node(const Node& other) {
    std::unique_ptr<Outside> outside = copyOutside(other);
    const RecordClass* layout = other.layout();
    const std::size_t held = other.heldCount();
    Value* slot = allocateSlots(layout);
    const Value* source = other.slots();
    std::size_t done = 0;
    try {
        for (; done < held; ++done) new (slot + done) Value(source[done]);
    } catch (...) {
        std::destroy_n(slot, done);
        freeSlots(slot, layout);
        throw;
    }
    setOutside(std::move(outside), layout);
}

// Every step that can run out of memory comes before destroySlots. `other` is not read after that
// point either, so it may even be a record nested inside this one, which destroySlots would
// destroy.
Node& Node::operator=(const Node& other) {
    if (this != &other) {
        // Copied first: a failure leaves this record as it was.
        const RecordClass* layout = other.layout();
        std::unique_ptr<Outside> outside = copyOutside(other);
        std::vector<Value> copies(other.slots(), other.slots() + other.heldCount());
        // Room for a block before this record's slots are given up.
        Value* block = heldInline(layout) ? nullptr
                                          : static_cast<Value*>(::operator new(
                                                copies.size() * sizeof(Value)));
        destroySlots();
        delete this->outside();
        // Clears the pointer to the deleted outside part before setOutside writes the new state.
        word_ = 0;
        Value* slot = block != nullptr ? block : reinterpret_cast<Value*>(store_);
        if (block != nullptr) std::memcpy(store_, &block, sizeof block);
        for (std::size_t i = 0; i < copies.size(); ++i) new (slot + i) Value(std::move(copies[i]));
        setOutside(std::move(outside), layout);
    }
    return *this;
}

// Returns raw storage: the caller must construct heldSlots values in it before the layout is set,
// since destroySlots destroys that many. For a heap block, the pointer itself is kept in the bytes
// of store_.
Value* Node::allocateSlots(const RecordClass* layout) {
    // The count comes from the class tables (a few dozen rows at most).
    if (heldInline(layout)) return reinterpret_cast<Value*>(store_);
    auto* block = static_cast<Value*>(::operator new(layout->heldSlots * sizeof(Value)));
    std::memcpy(store_, &block, sizeof block);
    return block;
}

// Ends with no layout, so a second call does nothing. The lazy values go too, because their number
// and order belong to the old layout, but fields added by name stay and survive a new initRecord.
void Node::destroySlots() noexcept {
    const RecordClass* layout = this->layout();
    if (layout == nullptr) return;
    Value* slot = slots();
    std::destroy_n(slot, layout->heldSlots);
    freeSlots(slot, layout);
    if (Outside* kept = outside()) [[unlikely]]
        kept->lazy.reset();
    setLayout(nullptr);
}

// Inline values have to be moved one by one and their sources destroyed; a heap block changes
// hands by copying its pointer.
void Node::take(Node& other) noexcept {
    // This record has no slots and keeps nothing beside them.
    const RecordClass* layout = other.layout();
    if (heldInline(layout)) {
        const std::size_t held = other.heldCount();
        Value* source = other.slots();
        Value* slot = reinterpret_cast<Value*>(store_);
        for (std::size_t i = 0; i < held; ++i) {
            new (slot + i) Value(std::move(source[i]));
            source[i].~Value();
        }
    } else {
        std::memcpy(store_, other.store_, sizeof(Value*));
    }
    // A zero word leaves `other` without layout and outside part, so it no longer counts the slots
    // as its own and will not destroy them again.
    word_ = std::exchange(other.word_, 0);
}

// `place` counts lazy rows only and is not the row index. The first write to any lazy row makes
// the array for all of them, so the others must get their initial values at the same time.
Value& Node::lazySlotRef(std::size_t place) {
    Outside& kept = keptOutside();
    if (!kept.lazy) {
        const RecordClass* layout = kept.layout;
        auto lazy = std::make_unique<Value[]>(layout->lazySlots);
        // Lazy rows start heap-free: their initial values are copied as they are.
        const Value* initial = layout->initialSlots();
        const std::uint64_t mask = layout->lazyMask;
        // `index` walks all rows and `at` only the lazy ones. With rows 0 and 2 lazy, place 0
        // takes initial value 0, row 1 is passed over and place 1 takes initial value 2.
        for (std::size_t index = 0, at = 0; at < layout->lazySlots; ++index) {
            if (detail::isLazy(mask, index)) lazy[at++] = Value(initial[index], Value::kHeapFree);
        }
        // Attached only when filled, so a failed allocation leaves the record with its shared
        // initial values.
        kept.lazy = std::move(lazy);
    }
    return kept.lazy[place];
}

// Compacts a list as soon as one record is found in it; lists without records are left alone. Held
// slots, lazy values and added fields are all visited, but lazy values only if they were ever
// made.
void Node::compact() {
    const auto compactList = [](Value& value) {
        if (value.kind() != Value::Kind::List) return;
        for (const Value& entry : *value.listIn()) {
            if (entry.isRecord()) {
                value.compact();
                return;
            }
        }
    };
    Value* held = slots();
    for (std::uint32_t i = 0, count = heldCount(); i < count; ++i) compactList(held[i]);
    if (Outside* kept = outside()) {
        if (kept->lazy)
            for (std::uint32_t i = 0; i < kept->layout->lazySlots; ++i) compactList(kept->lazy[i]);
        for (auto& extra : kept->extras) compactList(extra.second);
    }
}

// Makes the outside part on first need. A record with no lazy writes and no added fields goes
// without it.
Node::Outside& Node::keptOutside() {
    if (Outside* kept = outside()) return *kept;
    auto made = std::make_unique<Outside>();
    setOutside(std::move(made), layout());
    return *outside();
}

// `hint` is only a guess at the row, so a wrong one costs time but not correctness: the full
// search follows. When JSON keys arrive in table order, each is found with a single comparison.
std::ptrdiff_t Node::slotIndexFrom(std::string_view name, std::size_t hint) const noexcept {
    // A row of the class's own table: the first of that name, as the own rows come first.
    if (const RecordClass* tables = layout();
        tables != nullptr && hint < tables->ownFields.size()) {
        const std::string_view row = tables->ownFields[hint].name;
        if (row.size() == name.size() && !name.empty() && row[0] == name[0] &&
            detail::sameBytes(row.data(), name.data(), name.size()))
            return static_cast<std::ptrdiff_t>(hint);
    }
    return slotIndex(name);
}

// The mask of name lengths turns away many unknown names without a scan. A set bit proves nothing
// by itself, so the rows are still compared. The first match wins, so an own row hides a base row
// of the same name.
std::ptrdiff_t Node::slotIndex(std::string_view name) const noexcept {
    if (name.empty()) return -1;  // no row has an empty name
    const RecordClass* const tables = layout();
    if (tables == nullptr || (tables->nameSizes & detail::nameSizeBit(name.size())) == 0) return -1;
    std::ptrdiff_t index = 0;
    for (const RecordClass* c = tables; c != nullptr; c = c->initBase) {
        for (const FieldSpec& fieldSpec : c->ownFields) {
            // Length and first byte first: most rows differ there.
            const std::string_view row = fieldSpec.name;
            if (row.size() == name.size() && row[0] == name[0] &&
                detail::sameBytes(row.data(), name.data(), name.size()))
                return index;
            ++index;
        }
    }
    return -1;
}

// Takes slotRef, which makes the lazy values if the row is lazy, since the caller may write
// through the pointer. Code that only looks should use the const form, which reads the shared
// initial value and allocates nothing.
Value* Node::find(std::string_view name) {
    if (const std::ptrdiff_t index = slotIndex(name); index >= 0)
        return &slotRef(static_cast<std::size_t>(index));
    if (auto* added = extras()) {
        for (auto& [fieldName, value] : *added) {
            if (fieldName == name) return &value;
        }
    }
    return nullptr;
}

const Value* Node::find(std::string_view name) const noexcept {
    if (const std::ptrdiff_t index = slotIndex(name); index >= 0)
        return &slotAt(static_cast<std::size_t>(index));
    if (const auto* added = extras()) {
        for (const auto& [fieldName, value] : *added) {
            if (fieldName == name) return &value;
        }
    }
    return nullptr;
}

// Uses the slot number noted in the class tables and searches by name only when there is none, for
// instance when "Action" was added as a field.
const Value* Node::findAction() const noexcept {
    if (const RecordClass* tables = layout(); tables != nullptr && tables->actionSlot >= 0)
        return &slotAt(static_cast<std::size_t>(tables->actionSlot));
    return find("Action");
}

std::vector<Node::Field> Node::fields() const {
    std::vector<Field> out;
    out.reserve(slotCount() + (extras() != nullptr ? extras()->size() : 0));
    forEachField([&](std::string_view name, const Value& value) { out.emplace_back(name, value); });
    return out;
}

Value& Node::field(std::string_view name) {
    if (Value* value = find(name)) return *value;
    throw MessageError::missingAttribute("'" + std::string(className()) +
                                         "' record has no field '" + std::string(name) + "'");
}

const Value& Node::field(std::string_view name) const {
    if (const Value* value = find(name)) return *value;
    throw MessageError::missingAttribute("'" + std::string(className()) +
                                         "' record has no field '" + std::string(name) + "'");
}

// Adds the field when no row or added field has the name, where assign would return false. As it
// goes through the non-const find, it makes the lazy values even for a value equal to the initial
// one.
Value& Node::set(std::string_view name, Value value) {
    if (Value* existing = find(name)) {
        *existing = std::move(value);
        return *existing;
    }
    return keptOutside().extras.emplace_back(std::string(name), std::move(value)).second;
}

// Writing the initial value to a lazy row that was never made changes nothing, so the write is
// dropped and the allocation saved.
void Node::assignSlot(std::size_t at, Value value) {
    const bool lazyUnheld =
        ((lazyMask() >> at) & 1) != 0 && !(outside() != nullptr && outside()->lazy);
    if (lazyUnheld && value == slotAt(at)) return;
    slotRef(at) = std::move(value);
}

bool Node::assign(std::string_view name, Value value) {
    if (const std::ptrdiff_t index = slotIndex(name); index >= 0) {
        assignSlot(static_cast<std::size_t>(index), std::move(value));
        return true;
    }
    if (auto* added = extras()) {
        for (auto& [fieldName, existing] : *added) {
            if (fieldName == name) {
                existing = std::move(value);
                return true;
            }
        }
    }
    return false;
}

// Also resets a record already in use. The layout is set only on success, so after an exception
// the record has no slots that its destructor would touch.
void Node::initRecord(const RecordClass& cls, const Value* initialSlots) {
    if (layout() != nullptr) destroySlots();
    Value* slot = allocateSlots(&cls);
    // The second part of the table made by makeInitialSlots: with 5 rows of which 1 is lazy, the 4
    // held values start at position 5.
    const Value* initial = initialSlots + cls.slotCount;
    for (std::size_t i = 0; i < cls.heldSlots; ++i)
        new (slot + i) Value(initial[i], Value::kHeapFree);
    const std::uint64_t mask = cls.lazyMask;
    if (!cls.freshSlots) {
        setLayout(&cls);
        return;
    }
    // Nested records and lists are made for each record (never in a lazy slot); a failure there
    // gives the slots up.
    try {
        std::size_t index = 0;
        for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) {
            for (const FieldSpec& fieldSpec : c->ownFields) {
                if (ownsInitialValue(fieldSpec.init)) {
                    // Turns the row index into a held slot by taking off the lazy rows before it:
                    // with rows 1 and 3 lazy, row 4 is in slot 2.
                    slot[index - detail::lazyBefore(mask, index)].assignMade(
                        [&fieldSpec] { return initialValue(fieldSpec.init); });
                }
                ++index;
            }
        }
    } catch (...) {
        std::destroy_n(slot, cls.heldSlots);
        freeSlots(slot, &cls);
        throw;
    }
    setLayout(&cls);
}

// Builds one array with two parts: the values of all rows by row index, which serve lazy rows,
// then the held rows packed together, which initRecord copies in one pass.
std::unique_ptr<Value[]> detail::makeInitialSlots(const RecordClass& cls) {
    auto slots = std::make_unique<Value[]>(cls.slotCount + cls.heldSlots);
    std::size_t index = 0;
    for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) {
        for (const FieldSpec& fieldSpec : c->ownFields) {
            // Rows that need a list or record of their own stay without a value here. That keeps
            // every entry free of heap data, as the kHeapFree copies require.
            if (!ownsInitialValue(fieldSpec.init)) slots[index] = initialValue(fieldSpec.init);
            ++index;
        }
    }
    // Then those of the held slots alone, in their order.
    for (std::size_t i = 0, at = cls.slotCount; i < cls.slotCount; ++i) {
        if (!detail::isLazy(cls.lazyMask, i)) slots[at++] = Value(slots[i], Value::kHeapFree);
    }
    return slots;
}

void Node::setBody(const Json& params) {
    _setBody(params);
}

// Fields missing from the map keep their values, unknown keys are ignored and null changes
// nothing. A field that holds a nested record is passed over, so raw JSON cannot replace the
// record.
void Node::_setBody(const Json& params) {
    if (params.is_null()) return;
    if (!params.is_object()) {
        throw MessageError::wrongType("'" + std::string(className()) +
                                      "' is filled from a map, not from " + params.type_name());
    }
    for (const auto& [key, value] : params.items()) {
        // The const lookup avoids making lazy values for a key whose value may turn out to be the
        // initial one.
        const Value* target = std::as_const(*this).find(key);
        if (target != nullptr && !target->isRecord()) assign(key, Value(value));
    }
}

// With plainBody set, the text is read straight into the slots and setBody is not called. A class
// whose setBody does more than _setBody therefore needs the flag off or a readBody of its own.
void Node::readBody(JsonReader& reader) {
    if (recordClass().plainBody) {
        _readBody(reader);
    } else {
        setBody(reader.json());
    }
}

// The streaming counterpart of _setBody, with the same treatment of null, wrong types and unknown
// keys. A key that occurs twice is assigned twice, so the last value stays.
void Node::_readBody(JsonReader& reader) {
    const JsonReader::Kind kind = reader.peek();
    if (kind == JsonReader::Kind::Null) {
        reader.skip();
        return;
    }
    if (kind != JsonReader::Kind::Object) {
        // Moves past the value before throwing, so the reader does not stay in front of it.
        reader.skip();
        throw MessageError::wrongType("'" + std::string(className()) +
                                      "' is filled from a map, not from " +
                                      std::string(JsonReader::kindName(kind)));
    }
    reader.beginObject();
    std::size_t next = 0;
    for (std::string_view key; reader.nextKey(key);) readField(key, reader, next);
}

void Node::readField(std::string_view key, JsonReader& reader, std::size_t& next) {
    if (const std::ptrdiff_t index = slotIndexFrom(key, next); index >= 0) {
        const auto at = static_cast<std::size_t>(index);
        // The next key is expected at the following row, which is what slotIndexFrom tries first.
        next = at + 1;
        const std::uint64_t mask = lazyMask();
        if (!detail::isLazy(mask, at)) {
            // A held slot: written in place.
            Value& slot = slots()[at - detail::lazyBefore(mask, at)];
            if (slot.isRecord()) {
                // Every path must consume the value, even an unwanted one, or nextKey would start
                // in the middle of it.
                reader.skip();
                return;
            }
            slot.assignMade([&reader] { return reader.value(); });
            return;
        }
        if (slotAt(at).isRecord()) {
            reader.skip();
            return;
        }
        assignSlot(at, reader.value());
        return;
    }
    // A field added by name.
    const Value* target = std::as_const(*this).find(key);
    if (target == nullptr || target->isRecord()) {
        reader.skip();
        return;
    }
    // A key that lies in the input text stays valid while the value is read, so no copy is needed.
    if (reader.inInput(key)) {
        assign(key, reader.value());
        return;
    }
    // A key with escapes is the reader's own copy, which the next read replaces.
    std::string name(key);
    Value value = reader.value();
    assign(name, std::move(value));
}

Json Node::toDict() const {
    Json out = Json::object();
    forEachField(
        [&](std::string_view name, const Value& value) { out[std::string(name)] = value.toJson(); });
    return out;
}

// Covers the own rows of the record's class only; base rows and added fields do not reach the
// payload. An empty Required field is still written.
Json Node::toPayload() const {
    Json out = Json::object();
    for (const FieldSpec& fieldSpec : recordClass().ownFields) {
        if (fieldSpec.role == FieldRole::Local) continue;
        const Value* value = find(fieldSpec.name);
        if (value == nullptr) continue;
        Json payload = value->toPayload();
        if (fieldSpec.role == FieldRole::Optional && framework::isEmptyValue(payload)) continue;
        out[std::string(fieldSpec.name)] = std::move(payload);
    }
    return out;
}

void PayloadWriter::json(const Json& value) {
    const Scope scope(*this);
    // Must come before the lines below, which append to out_ directly and not through the write
    // position cur_.
    close();
    if (style_ == Style::Stored) {
        out_ += framework::jsonDump(value);
        return;
    }
    // Made once and reused for later values. The replace handler puts a replacement character
    // where the text is not valid UTF-8; the library's default would throw.
    if (!serializer_) {
        serializer_.emplace(
            std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(out_),
            ' ', Json::error_handler_t::replace);
    }
    serializer_->dump(value, false, false, 0);
}

void PayloadWriter::escapedText(std::string_view text) {
    json(Json(std::string(text)));
}

void PayloadWriter::integer(std::int64_t value) {
    const Scope scope(*this);
    putInteger(value);
    scope.done();
}

void PayloadWriter::unsignedInteger(std::uint64_t value) {
    const Scope scope(*this);
    // A 64-bit unsigned number has at most 20 digits, so to_chars cannot run out of room.
    room(24);
    cur_ = std::to_chars(cur_, end_, value).ptr;
    scope.done();
}

// The two styles differ in spacing: a stored key is followed by a colon and a space, a wire key by
// the colon alone.
void PayloadWriter::key(std::string_view name) {
    const Scope scope(*this);
    if (style_ == Style::Stored) {
        // Fields added by name may carry any text.
        text(name);
        raw(": ");
        scope.done();
        return;
    }
    // Field names of the record tables need no escaping.
    if (name.size() > kLargeWrite) {
        put('"');
        putLarge(name);
        put("\":");
        scope.done();
        return;
    }
    // The name plus two quotes and a colon: "value" needs 5 + 3 = 8 bytes.
    room(name.size() + 3);
    *cur_++ = '"';
    std::memcpy(cur_, name.data(), name.size());
    cur_ += name.size();
    *cur_++ = '"';
    *cur_++ = ':';
    scope.done();
}

std::string Node::payloadText() const {
    std::string out;
    PayloadWriter writer(out);
    writePayload(writer);
    return out;
}

// Gives the content of toPayload without building the Json. The rules for roles and empty values
// stand in both methods and have to be changed together.
void Node::writePayload(PayloadWriter& writer) const {
    const PayloadWriter::Scope scope(writer);
    writer.put('{');
    bool first = true;
    // The own fields are the first slots when the record follows its own class's tables.
    const RecordClass& cls = recordClass();
    // When the record was set up with another class's tables, slot positions say nothing about the
    // own rows. Each is then looked up by name, and the zero mask keeps any from being passed over
    // as lazy.
    const bool ownLayout = follows(cls);
    const auto& ownFields = cls.ownFields;
    // Lazy rows are local ones (never written): with the own layout, the own fields that are
    // written are held slots, in their order.
    const Value* next = ownLayout ? slots() : nullptr;
    const std::uint64_t mask = ownLayout ? lazyMask() : 0;
    for (std::size_t index = 0; index < ownFields.size(); ++index) {
        const FieldSpec& fieldSpec = ownFields[index];
        if (detail::isLazy(mask, index)) continue;
        const Value* value = next;
        // Advances before the Local test, because a held local row takes up a slot too. Skipping
        // it would shift each later field to its neighbour's value.
        if (ownLayout) ++next;
        if (fieldSpec.role == FieldRole::Local) continue;
        if (!ownLayout) value = find(fieldSpec.name);
        if (value == nullptr) continue;
        const bool optional = fieldSpec.role == FieldRole::Optional;
        if (optional && value->isEmptyPayload()) continue;
        // An optional record whose payload is empty is left out again.
        const bool mayTakeBack = optional && value->isRecord();
        if (!mayTakeBack) {
            value->writeFieldInScope(writer, fieldSpec, first, false);
            first = false;
            continue;
        }
        // Whether a nested record is empty shows only after writing it, so the position is noted
        // first. After {"a":1 the position is 6; if ,"b":{} follows, the text is cut back to 6 and
        // `first` stays as it was.
        const std::size_t start = writer.position();
        if (!first) writer.putSeparator();
        writer.putFieldKey(fieldSpec);
        const std::size_t valueStart = writer.position();
        value->writeInScope(writer, false);
        if (PayloadWriter::isEmptyValueText(writer.writtenSince(valueStart))) {
            writer.truncate(start);
            continue;
        }
        first = false;
    }
    writer.put('}');
    scope.done();
}

// Unlike the payload, this holds every row, local and empty ones included, then the base rows and
// the added fields.
void Node::writeDict(PayloadWriter& writer) const {
    const PayloadWriter::Scope scope(writer);
    writer.put('{');
    bool first = true;
    const Value* held = slots();
    const std::uint64_t mask = lazyMask();
    std::size_t index = 0;
    std::size_t lazy = 0;
    for (const RecordClass* c = layout(); c != nullptr; c = c->initBase) {
        for (const FieldSpec& fieldSpec : c->ownFields) {
            // `held` and `lazy` each advance only on rows of their own kind, so both stay in step
            // with `index`. A lazy row that was never made is written with its initial value.
            const Value& value = detail::isLazy(mask, index) ? lazySlot(index, lazy++) : *held++;
            value.writeFieldInScope(writer, fieldSpec, first, true);
            first = false;
            ++index;
        }
    }
    if (const auto* added = extras()) {
        for (const auto& [name, value] : *added) {
            if (!first) writer.putSeparator();
            first = false;
            writer.key(name);
            value.writeInScope(writer, true);
        }
    }
    writer.put('}');
    scope.done();
}

// Goes through the Json of exportMessage, so a class without an export throws here as well. A
// class can override this to write its fields directly, as MeterValuesRequest does.
void Node::writeExport(PayloadWriter& writer) const {
    writer.json(exportMessage());
}

Json Node::exportMessage() const {
    throw MessageError::missingAttribute("'" + std::string(className()) + "' record has no export");
}

// Gives the class name and its fields, as in {Name: {key:'a', value:'b'}}. A record whose `key`
// names the secret setting shows '***' for `value`, whatever type that value has. Nested records
// decide this for themselves, as each is printed by its own toString.
std::string Node::toString() const {
    const Value* key = find("key");
    const bool maskValue = key != nullptr && key->isText() && isSecretConfigurationKey(key->text());

    std::string out = "{";
    out += className();
    out += ": {";
    bool first = true;
    forEachField([&](std::string_view name, const Value& value) {
        if (name == "template") return;
        if (!first) out += ", ";
        first = false;
        out += name;
        out += ':';
        if (maskValue && name == "value") {
            out += kSecretMask;
        } else {
            appendFieldValue(out, value);
        }
    });
    out += "}}";
    return out;
}

// Ignores case, so "authorizationkey" is masked too. Passing both end iterators makes std::equal
// reject texts of different length.
bool Node::isSecretConfigurationKey(std::string_view key) noexcept {
    constexpr std::string_view kSecret = "AuthorizationKey";
    return std::equal(key.begin(), key.end(), kSecret.begin(), kSecret.end(), [](char a, char b) {
        // tolower is undefined for negative values, which a plain char can have, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Equal layouts are required first, so that one index means the same row on both sides. slotAt
// reads without making lazy values, so a record with them made can equal one without. Added fields
// must match in order as well, and a missing extras list equals an empty one.
bool operator==(const Node& a, const Node& b) {
    if (&a.recordClass() != &b.recordClass() || a.layout() != b.layout()) return false;
    for (std::size_t i = 0, count = a.slotCount(); i < count; ++i) {
        if (!(a.slotAt(i) == b.slotAt(i))) return false;
    }
    const std::size_t aExtras = a.extras() != nullptr ? a.extras()->size() : 0;
    const std::size_t bExtras = b.extras() != nullptr ? b.extras()->size() : 0;
    return aExtras == bExtras && (aExtras == 0 || *a.extras() == *b.extras());
}

}  // namespace ocpp
