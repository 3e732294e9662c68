#pragma once
// Base of every OCPP message record and nested record.
//
// A record is an ordered list of named fields: the class's own fields, then the header fields of
// its base, then fields added later by name (in the order added); assigning a field again keeps
// its place. Record classes are declared from field tables with the macros of OcppRecord.hpp.
//
// Storage: one Value (16 bytes) per row of the class's tables, in table order, named by the
// tables themselves; only a field added beyond the tables carries its own name. A record of up
// to four slots holds them itself (no heap block of its own), a larger one in one block. The
// slot count is the one of the tables the slots follow (none for a record moved from).
//
// The lazy slots of a larger record (RecordClass::lazyMask: the action name and the header
// fields, which almost no record writes) are not held until one of them is written: reading one
// gives the class's initial value; the first write of any gives them a block of their own, apart
// from the held slots (which never move, so a reference to a field stays valid). A record whose
// held slots are four at most holds them itself.

#include "ocpp/ocpp16/model/RecordClass.hpp"
#include "ocpp/ocpp16/model/Value.hpp"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ocpp {

namespace detail {
struct NoInit {
    explicit constexpr NoInit() = default;
};
inline constexpr NoInit kNoInit{};
// The heap-free initial slot values of `cls` (RecordClass::initialSlots).
std::unique_ptr<Value[]> makeInitialSlots(const RecordClass& cls);
}  // namespace detail

class CompactList;
class JsonReader;
class PayloadWriter;

class Node {
  public:
    static constexpr RecordClass kClass{"Node",  "Node",  {}, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, 0, nullptr, false};

    // A field as seen from outside: its name and value.
    using Field = std::pair<std::string_view, const Value&>;

    virtual ~Node() {
        destroySlots();
        delete outside();
    }

    virtual const RecordClass& recordClass() const noexcept { return kClass; }
    virtual std::unique_ptr<Node> clone() const = 0;
    // Bare class name ("IdTagInfo").
    std::string_view className() const noexcept { return recordClass().name; }

    // Every field in order.
    std::vector<Field> fields() const;
    // Calls fn(name, value) for every field in order.
    template <class Fn>
    void forEachField(Fn&& fn) const;
    bool has(std::string_view name) const noexcept { return find(name) != nullptr; }
    Value* find(std::string_view name);
    const Value* find(std::string_view name) const noexcept;
    // find("Action"), by the slot its class's table names.
    const Value* findAction() const noexcept;
    // MessageError (MissingAttribute) when the record has no such field.
    Value& field(std::string_view name);
    const Value& field(std::string_view name) const;
    // Assigns the field, or adds it after all others.
    Value& set(std::string_view name, Value value);
    // Assigns the field when the record has it (false when not). Giving a header field that was
    // never written its initial value again leaves it unheld (see Storage).
    bool assign(std::string_view name, Value value);

    // Fills the record from a received payload map: every field whose name is a key of the map
    // takes that key's value unconverted; keys that name no field are ignored. A field holding a
    // nested record keeps it (the class's own setBody fills or replaces it). No value changes
    // nothing; anything else that is not a map is a MessageError (WrongType).
    virtual void setBody(const Json& params);
    void _setBody(const Json& params);
    // setBody from the payload's text, the reader at its value: a class without a setBody of its
    // own is read field by field, any other builds the map and calls setBody, unless it reads
    // the text itself. Leaves the reader after the value.
    virtual void readBody(JsonReader& reader);
    // _setBody from the text: the map's entries straight into the fields of the same name.
    void _readBody(JsonReader& reader);
    // One entry of _readBody: the value of `key` into the plain field of that name, or skipped.
    void readField(std::string_view key, JsonReader& reader) {
        std::size_t next = 0;
        readField(key, reader, next);
    }
    // The same for the entries of one map, which mostly come in the table's order: `next` is
    // the row after the last one read, tried first.
    void readField(std::string_view key, JsonReader& reader, std::size_t& next);

    // Map form: every field under its own name, nested records as maps, lists as arrays.
    Json toDict() const;
    // The map form's text, as the writer's style writes toDict().
    void writeDict(PayloadWriter& writer) const;
    // JSON payload: only the class's own OCPP fields (no action, header fields or template);
    // optional fields that are still empty are left out; nested records are written as objects.
    virtual Json toPayload() const;
    // The payload's JSON text, as toPayload().dump(-1, ' ', false, replace) writes it, written
    // straight from the fields (the wire form of every message sent).
    std::string payloadText() const;
    // Appends the payload text; a class that overrides toPayload overrides this too.
    virtual void writePayload(PayloadWriter& writer) const;
    // Export map for persistence; only the transaction-related requests have one.
    virtual Json exportMessage() const;
    // The export's text, as the writer's style writes exportMessage().
    virtual void writeExport(PayloadWriter& writer) const;
    // Keeps every list field that holds a record in one compact block (Value::compact) until it
    // is read as a list again: for a record that is kept long but seldom read (a queued request).
    void compact();

    // Text form for log lines: {Class: {name:'text', count:1, list:[a, b], ...}}. Line breaks in
    // texts are escaped, and the value of a secret configuration key is masked.
    virtual std::string toString() const;

    // Configuration keys whose value never shows in a text form (AuthorizationKey).
    static bool isSecretConfigurationKey(std::string_view key) noexcept;

    friend bool operator==(const Node& a, const Node& b);

    // The field of row `index` of the own table of `cls`: straight from its slot when the record
    // follows the tables of `cls`, else looked up by name.
    Value& ownField(const RecordClass& cls, std::size_t index, std::string_view name) {
        return follows(cls) ? slotRef(index) : field(name);
    }
    const Value& ownField(const RecordClass& cls, std::size_t index, std::string_view name) const {
        return follows(cls) ? slotAt(index) : field(name);
    }
    // The same for the field accessors, which know where a record of `cls` keeps the row: held
    // slot `place`, or lazy slot `place` (row `index`).
    Value& heldField(const RecordClass& cls, std::size_t place, std::string_view name) {
        return follows(cls) ? slotsOf(cls)[place] : field(name);
    }
    const Value& heldField(const RecordClass& cls, std::size_t place, std::string_view name) const {
        return follows(cls) ? const_cast<Node*>(this)->slotsOf(cls)[place] : field(name);
    }
    Value& lazyField(const RecordClass& cls, std::size_t /*index*/, std::size_t place,
                     std::string_view name) {
        return follows(cls) ? lazySlotRef(place) : field(name);
    }
    const Value& lazyField(const RecordClass& cls, std::size_t index, std::size_t place,
                           std::string_view name) const {
        return follows(cls) ? lazySlot(index, place) : field(name);
    }

  protected:
    Node() noexcept = default;
    explicit Node(detail::NoInit) noexcept {}
    Node(const Node& other);
    // A record moved from has no fields.
    Node(Node&& other) noexcept { take(other); }
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept {
        if (this != &other) {
            destroySlots();
            delete outside();
            word_ = 0;
            take(other);
        }
        return *this;
    }
    // Construction: sets the own fields of `cls` in table order, then those of its init base.
    void initRecord(const RecordClass& cls) { initRecord(cls, cls.initialSlots()); }
    // The same with the class's initial slots at hand (the record classes' own constructors).
    void initRecord(const RecordClass& cls, const Value* initialSlots);

  private:
    friend class CompactList;
    using Extra = std::pair<std::string, Value>;
    // What a record keeps beside its slots: fields added by name, and its lazy slots once one
    // of them is written; it then holds the record's layout too.
    struct Outside {
        const RecordClass* layout = nullptr;
        std::vector<Extra> extras;
        std::unique_ptr<Value[]> lazy;
    };
    static_assert(alignof(Outside) > 3 && alignof(RecordClass) > 3);
    // A copy of what `other` keeps beside its slots (its layout not set), or none.
    static std::unique_ptr<Outside> copyOutside(const Node& other);

    // The tables the slots follow: the class given to initRecord (none for a record moved from).
    const RecordClass* layout() const noexcept {
        if ((word_ & kOutsideBit) != 0) [[unlikely]]
            return outside()->layout;
        return reinterpret_cast<const RecordClass*>(word_ & ~kBits);
    }
    bool follows(const RecordClass& cls) const noexcept {
        if (word_ == wordFor(&cls)) [[likely]] return true;
        return (word_ & kOutsideBit) != 0 && outside()->layout == &cls;
    }
    void setLayout(const RecordClass* layout) noexcept {
        if (Outside* kept = outside()) [[unlikely]] {
            kept->layout = layout;
            word_ = (word_ & ~kBlockBit) | blockBit(layout);
        } else {
            word_ = wordFor(layout);
        }
    }
    Outside* outside() const noexcept {
        return (word_ & kOutsideBit) != 0 ? reinterpret_cast<Outside*>(word_ & ~kBits) : nullptr;
    }
    static std::uintptr_t blockBit(const RecordClass* layout) noexcept {
        return heldInline(layout) ? 0 : kBlockBit;
    }
    // The word of a record that follows `layout` and keeps nothing beside its slots.
    static std::uintptr_t wordFor(const RecordClass* layout) noexcept {
        return reinterpret_cast<std::uintptr_t>(layout) | blockBit(layout);
    }
    // What the record keeps beside its slots, made when it has none yet.
    Outside& keptOutside();
    // Takes `outside` (or none) as what the record keeps beside its slots, with `layout`.
    void setOutside(std::unique_ptr<Outside> outside, const RecordClass* layout) noexcept {
        if (outside) {
            outside->layout = layout;
            word_ = reinterpret_cast<std::uintptr_t>(outside.release()) | kOutsideBit |
                    blockBit(layout);
        } else {
            word_ = wordFor(layout);
        }
    }
    static constexpr std::size_t kInlineSlots = detail::kInlineSlots;

    std::uint32_t slotCount() const noexcept {
        const RecordClass* tables = layout();
        return tables != nullptr ? tables->slotCount : 0;
    }
    std::uint64_t lazyMask() const noexcept {
        const RecordClass* tables = layout();
        return tables != nullptr ? tables->lazyMask : 0;
    }
    std::uint32_t heldCount() const noexcept {
        const RecordClass* tables = layout();
        return tables != nullptr ? tables->heldSlots : 0;
    }
    static bool heldInline(const RecordClass* layout) noexcept {
        return layout == nullptr || layout->heldInline;
    }
    // The held slots, in slot order: in the record itself, or in their own block.
    Value* slotsIn(bool block) noexcept {
        if (!block) return reinterpret_cast<Value*>(store_);
        Value* held;
        std::memcpy(&held, store_, sizeof held);
        return held;
    }
    // Those of a record that follows `cls` (known without reading the word).
    Value* slotsOf(const RecordClass& cls) noexcept { return slotsIn(!cls.heldInline); }
    Value* slots() noexcept { return slotsIn((word_ & kBlockBit) != 0); }
    const Value* slots() const noexcept { return const_cast<Node*>(this)->slots(); }
    // Slot `index` of the layout, to read: a lazy slot not held reads as its initial value.
    const Value& slotAt(std::size_t index) const noexcept {
        const std::uint64_t mask = lazyMask();
        const std::size_t before = detail::lazyBefore(mask, index);
        if (!detail::isLazy(mask, index)) return slots()[index - before];
        return lazySlot(index, before);
    }
    // Slot `index`, to write: a lazy slot is held from now on.
    Value& slotRef(std::size_t index) {
        const std::uint64_t mask = lazyMask();
        const std::size_t before = detail::lazyBefore(mask, index);
        if (!detail::isLazy(mask, index)) return slots()[index - before];
        return lazySlotRef(before);
    }
    // Lazy slot `place`, which is slot `index`.
    const Value& lazySlot(std::size_t index, std::size_t place) const noexcept {
        if (const Outside* kept = outside(); kept != nullptr && kept->lazy)
            return kept->lazy[place];
        return layout()->initialSlots()[index];
    }
    Value& lazySlotRef(std::size_t place);
    // The slot index of a table row of the layout named `name`, or -1.
    std::ptrdiff_t slotIndex(std::string_view name) const noexcept;
    // The same, row `hint` of the own table tried first.
    std::ptrdiff_t slotIndexFrom(std::string_view name, std::size_t hint) const noexcept;
    // assign() of slot `at`.
    void assignSlot(std::size_t at, Value value);
    // Room for the held slots of `layout`, not yet constructed (the record has none); the layout
    // is set once they are.
    Value* allocateSlots(const RecordClass* layout);
    // Gives up the room of the held slots of `layout`, whose values are already destroyed.
    void freeSlots(Value* block, const RecordClass* layout) noexcept {
        if (!heldInline(layout)) ::operator delete(block);
    }
    // Destroys the slots, the lazy ones too (fields added by name stay).
    void destroySlots() noexcept;
    // Takes the held slots of `other` (this record has none); `other` is left without fields.
    void take(Node& other) noexcept;
    std::vector<Extra>* extras() const noexcept {
        Outside* kept = outside();
        return kept != nullptr ? &kept->extras : nullptr;
    }

    // The layout (see layout()), or the Outside that holds it with the low bit set: one word
    // for both, as almost no record keeps anything beside its slots. The next bit tells that the
    // held slots are in a block of their own (the layout's heldInline is false).
    static constexpr std::uintptr_t kOutsideBit = 1;
    static constexpr std::uintptr_t kBlockBit = 2;
    static constexpr std::uintptr_t kBits = kOutsideBit | kBlockBit;
    std::uintptr_t word_ = 0;
    // The held slots themselves (up to kInlineSlots), or a pointer to their block.
    alignas(Value) unsigned char store_[kInlineSlots * sizeof(Value)];
};

// The records' alignment stays what their vptr-only virtual bases are laid out at on 32-bit
// targets.
static_assert(alignof(Node) == alignof(void*));

template <class Fn>
void Node::forEachField(Fn&& fn) const {
    const Value* held = slots();
    const std::uint64_t mask = lazyMask();
    std::size_t index = 0;
    std::size_t lazy = 0;
    for (const RecordClass* c = layout(); c != nullptr; c = c->initBase) {
        for (const FieldSpec& fieldSpec : c->ownFields) {
            if (!detail::isLazy(mask, index)) {
                fn(fieldSpec.name, *held++);
            } else {
                fn(fieldSpec.name, lazySlot(index, lazy++));
            }
            ++index;
        }
    }
    if (const auto* added = extras()) {
        for (const auto& [name, value] : *added) fn(std::string_view(name), value);
    }
}

// Appends a new record of class R to a list and gives it to be filled where the list keeps it
// (no record built aside and moved in).
template <class R>
requires std::derived_from<R, Node> R& appendRecord(Value::List& list) {
    auto record = std::make_unique<R>();
    R& added = *record;
    list.emplace_back(std::unique_ptr<Node>(std::move(record)));
    return added;
}

// Record tests by class.
template <class R>
bool isInstance(const Node& record) noexcept {
    return dynamic_cast<const R*>(&record) != nullptr;
}
template <class R>
bool isOwnClass(const Node& record) noexcept {
    return &record.recordClass() == &R::kClass;
}

template <class R>
std::unique_ptr<Node> Value::takeRecord(R&& record) {
    using Record = std::remove_cvref_t<R>;
    if constexpr (std::is_rvalue_reference_v<R&&> && !std::is_abstract_v<Record> &&
                  !std::is_const_v<std::remove_reference_t<R>>) {
        if (typeid(record) == typeid(Record)) return std::make_unique<Record>(std::move(record));
    }
    return cloneRecord(record);
}

template <class R>
R* Value::tryAs() noexcept {
    return isRecord() ? dynamic_cast<R*>(pointer<Node>()) : nullptr;
}
template <class R>
const R* Value::tryAs() const noexcept {
    return isRecord() ? dynamic_cast<const R*>(pointer<const Node>()) : nullptr;
}
template <class R>
R& Value::as() {
    if (auto* typed = tryAs<R>()) return *typed;
    throwNotA(R::kClass.name);
}
template <class R>
const R& Value::as() const {
    if (const auto* typed = tryAs<R>()) return *typed;
    throwNotA(R::kClass.name);
}

}  // namespace ocpp
