#pragma once
// What a field of an OCPP message record holds: a dynamic value exactly as a caller or a payload
// gave it (text, integer, decimal number, true/false, list, map or none), a nested record, or a
// list whose entries are either.
//
// The kind is kept: the integer 1 and the text "1" are different values, and so are none and "".
// Copying a Value copies its nested records (records are plain values).
//
// Layout: 16 bytes on every target, no heap for none, true/false, numbers and texts of up to 15
// bytes; a longer text is one heap block, and so is a list (its ValueList sits in bytes 8..15);
// maps and arrays taken unconverted from a payload keep their Json tree on the heap; a compact
// list (compact()) is one block of bytes that is made a list again when it is read. Byte 0
// holds the kind (low four bits) and the length of a short text (high four bits); a short text
// follows in bytes 1..15; otherwise bytes 4..7 hold a text's length and bytes 8..15 the number
// or pointer, byte 1 of a longer text is 1 when the text is known to need no escape in JSON, and
// byte 2 of a program-long text is its place among the vocabulary texts plus one (0: none).
// Every access goes through memcpy at its natural alignment.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ocpp {

using Json = nlohmann::ordered_json;

class CompactList;
class Node;
class PayloadWriter;
struct FieldSpec;
class Value;
class ValueList;

namespace detail {
template <class T>
concept JsonSource =
    !std::same_as<std::remove_cvref_t<T>, Value> && !std::same_as<std::remove_cvref_t<T>, Json> &&
    !std::same_as<std::remove_cvref_t<T>, ValueList> &&
    !std::derived_from<std::remove_cvref_t<T>, Node> &&
    !std::same_as<std::remove_cvref_t<T>, std::unique_ptr<Node>> &&
    std::constructible_from<Json, T>;
}  // namespace detail

class Value {
  public:
    using List = ValueList;

    // None.
    Value() noexcept { bytes_[0] = static_cast<unsigned char>(Kind::None); }
    Value(const Json& json);  // NOLINT: implicit on purpose
    Value(Json&& json);       // NOLINT: implicit on purpose
    // Texts, numbers and true/false are kept directly; anything else as its Json value.
    template <detail::JsonSource T>
    Value(T&& value) : Value() {  // NOLINT: implicit on purpose
        using D = std::remove_cvref_t<T>;
        if constexpr (std::same_as<D, bool>) {
            setScalar(Kind::Bool, static_cast<std::uint64_t>(value ? 1 : 0));
        } else if constexpr (std::integral<D> && !std::same_as<D, char> && std::is_signed_v<D>) {
            setScalar(Kind::Integer, static_cast<std::int64_t>(value));
        } else if constexpr (std::integral<D> && !std::same_as<D, char>) {
            setScalar(Kind::Unsigned, static_cast<std::uint64_t>(value));
        } else if constexpr (std::floating_point<D>) {
            setScalar(Kind::Decimal, static_cast<double>(value));
        } else if constexpr (std::convertible_to<const D&, std::string_view>) {
            setText(std::string_view(value));
        } else {
            fromJson(Json(std::forward<T>(value)));
        }
    }
    Value(List list);  // NOLINT
    // A record; null is refused (std::invalid_argument).
    Value(std::unique_ptr<Node> record);  // NOLINT
    // A copy of the record, of its own class even when given through a base class; a record of
    // exactly the given class is moved in when it may be.
    template <class R>
    requires std::derived_from<std::remove_cvref_t<R>, Node> Value(R&& record)
        : Value(takeRecord(std::forward<R>(record))) {}  // NOLINT: implicit on purpose

    // A text that lives as long as the program (a literal of a field table): kept by reference.
    static Value staticText(std::string_view text) noexcept;
    // The same for a text known to need no escape in JSON (a vocabulary text).
    static Value plainStaticText(std::string_view text) noexcept;
    // A text that may be one of the vocabulary's (Vocabulary.hpp): kept by its place there when
    // it is one, short ones too (a value set once and kept in many records is looked up once),
    // else as any text.
    static Value vocabularyOrText(std::string_view text);

    Value(const Value& other) {
        if (other.owns()) {
            bytes_[0] = static_cast<unsigned char>(Kind::None);
            copyOwned(other);
        } else {
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        }
    }
    // A copy of a value that owns no heap block (the initial values of the record classes).
    struct HeapFree {
        explicit constexpr HeapFree() = default;
    };
    static constexpr HeapFree kHeapFree{};
    Value(const Value& other, HeapFree) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
    Value(Value&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[0] = static_cast<unsigned char>(Kind::None);
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.bytes_[0] = static_cast<unsigned char>(Kind::None);
        }
        return *this;
    }
    ~Value() {
        if (owns()) releaseOwned();
    }
    // Assigns the value make() returns, made right here: no value made aside and moved in (a
    // value just written is slow to read back whole). None when make() throws.
    template <class Make>
    void assignMade(Make&& make) {
        release();
        std::destroy_at(this);
        try {
            ::new (static_cast<void*>(this)) Value(std::forward<Make>(make)());
        } catch (...) {
            ::new (static_cast<void*>(this)) Value();
            throw;
        }
    }

    bool isJson() const noexcept { return kind() < Kind::Record; }
    bool isRecord() const noexcept { return kind() == Kind::Record; }
    bool isList() const noexcept { return kind() == Kind::List || kind() == Kind::Compact; }
    bool isNone() const noexcept { return kind() == Kind::None; }
    bool isText() const noexcept {
        return kind() == Kind::ShortText || kind() == Kind::LongText || kind() == Kind::StaticText;
    }

    // The dynamic value; MessageError (WrongType) when the field holds a record or a list.
    Json json() const;
    // The text; MessageError (WrongType) for any other kind.
    std::string_view text() const {
        switch (kind()) {
            case Kind::ShortText:
                return {reinterpret_cast<const char*>(bytes_ + 1),
                        static_cast<std::size_t>(bytes_[0] >> 4)};
            case Kind::LongText:
            case Kind::StaticText:
                return {pointer<const char>(), textSize()};
            default:
                throwNotText();
        }
    }
    // The nested record; MessageError (WrongType) for another kind or class.
    Node& record();
    const Node& record() const;
    template <class R>
    R& as();
    template <class R>
    const R& as() const;
    template <class R>
    R* tryAs() noexcept;
    template <class R>
    const R* tryAs() const noexcept;
    // The list of entries; MessageError (WrongType) for another kind (a list taken unconverted
    // from a payload is a Json array: see json()). A compact list becomes a list again here.
    List& list();
    const List& list() const;
    // Keeps a list in one compact block of bytes (no heap block per entry, record or text) until
    // it is read as a list again; every other use reads it as it is (its text, its equality, its
    // copies). False, and the list unchanged, for an empty list and for one that holds a value
    // taken unconverted from a payload or a record that is more than its fields. Not for a list
    // read on two threads at once: reading it as a list changes it back in place.
    bool compact();
    bool isCompact() const noexcept { return kind() == Kind::Compact; }
    // Appends to a list (a Json array is turned into a list of entries first); MessageError
    // (MissingAttribute) for any other kind, as there is nothing to append to.
    Value& append(Value entry);

    // Whether the payload form is none, "", [] or {} (a record: whether it has no fields at
    // all; one whose payload leaves every field out is not seen here).
    bool isEmptyPayload() const noexcept {
        switch (kind()) {
            case Kind::None:
                return true;
            case Kind::ShortText:
                return (bytes_[0] >> 4) == 0;
            case Kind::LongText:
            case Kind::StaticText:
                return textSize() == 0;
            case Kind::Json:
            case Kind::List:
                return isEmptyContainer();
            default:
                return false;  // a compact list is never empty
        }
    }

    // Map form: records become maps of their fields (toDict), lists become arrays.
    Json toJson() const;
    // Payload form: records become their payload objects, lists arrays.
    Json toPayload() const;
    // Appends the payload form's JSON text.
    void writePayload(PayloadWriter& writer) const { write(writer, false); }
    // Appends the map form's JSON text.
    void writeDict(PayloadWriter& writer) const { write(writer, true); }

    // Same kind and content; a list equals a Json array with equal entries.
    friend bool operator==(const Value& a, const Value& b);

  private:
    enum class Kind : std::uint8_t {
        None,
        Bool,
        Integer,
        Unsigned,
        Decimal,
        ShortText,   // inline, length in the high four bits of byte 0
        LongText,    // owned heap block
        StaticText,  // not owned
        Json,        // owned Json (maps, arrays)
        Record,      // owned Node
        List,        // owned List
        Compact,     // owned block of a compact list (CompactList)
    };
    static constexpr std::size_t kShortText = 15;

    Kind kind() const noexcept { return static_cast<Kind>(bytes_[0] & 0x0F); }

    template <class T>
    T payload() const noexcept {
        T out;
        std::memcpy(&out, bytes_ + 8, sizeof(T));
        return out;
    }
    template <class T>
    void setScalar(Kind kind, T value) noexcept {
        bytes_[0] = static_cast<unsigned char>(kind);
        std::memcpy(bytes_ + 8, &value, sizeof(T));
    }
    template <class T>
    T* pointer() const noexcept {
        return payload<T*>();
    }
    std::uint32_t textSize() const noexcept {
        std::uint32_t size;
        std::memcpy(&size, bytes_ + 4, sizeof size);
        return size;
    }
    // The list a value of kind List holds in bytes 8..15.
    List* listIn() noexcept;
    const List* listIn() const noexcept;
    void setText(std::string_view text);
    void fromJson(const Json& json);
    void fromJson(Json&& json);
    // A scalar as a Json value (no heap: texts are not scalars here).
    Json scalarJson() const;
    // Whether the value owns a heap block (long text, Json, record, list).
    bool owns() const noexcept {
        const Kind k = kind();
        return k == Kind::LongText || k >= Kind::Json;
    }
    void release() noexcept {
        if (owns()) releaseOwned();
        bytes_[0] = static_cast<unsigned char>(Kind::None);
    }
    void releaseOwned() noexcept;
    bool isEmptyContainer() const noexcept;
    // A longer text known to need no escape.
    bool isPlainLongText() const noexcept { return bytes_[1] != 0; }
    // The vocabulary text at `place` (Vocabulary.hpp), knowing its place.
    static Value vocabularyStaticText(std::size_t place) noexcept;
    // A program-long text needing no escape, by reference at any length; byte 2 as given.
    static Value plainTextReference(std::string_view text, unsigned char placeByte) noexcept;
    // The place of a program-long text among the vocabulary texts, or -1 when it is not known
    // to be one of them.
    std::ptrdiff_t knownVocabularyPlace() const noexcept {
        return kind() == Kind::StaticText ? static_cast<std::ptrdiff_t>(bytes_[2]) - 1 : -1;
    }
    // This value (none) becomes a copy of `other`, which owns a heap block.
    void copyOwned(const Value& other);
    // Records as their map form (dict) or their payload.
    void write(PayloadWriter& writer, bool dict) const;
    // The same inside a write that holds a scope of the writer already (the records' fields);
    // plain texts are written in line (PayloadWriter.hpp), the rest (the kinds that are not
    // texts, texts that need an escape) by writeOther.
    inline void writeInScope(PayloadWriter& writer, bool dict) const;
    // A plain text as a record's field `field`, in one piece with its separator (none before
    // the first field) and key; false, and nothing written, for any other value.
    inline bool writePlainTextField(PayloadWriter& writer, const FieldSpec& field,
                                    bool first) const;
    // Any value as the field `field`: a plain text as above, the rest after the separator and key.
    inline void writeFieldInScope(PayloadWriter& writer, const FieldSpec& field, bool first,
                                  bool dict) const;
    void writeOther(PayloadWriter& writer, bool dict) const;
    // The entries of a list, of a compact one too: the list itself, or `decoded` filled.
    const List& entries(List& decoded) const;
    // A compact list becomes a list again, in place.
    void expand() const;
    friend class CompactList;
    friend class Node;

    template <class R>
    static std::unique_ptr<Node> takeRecord(R&& record);
    static std::unique_ptr<Node> cloneRecord(const Node& record);
    [[noreturn]] void throwNotA(std::string_view expected) const;
    [[noreturn]] void throwNotText() const;

    // Numbers and pointers are copied in and out with memcpy, so pointer alignment is enough.
    // More would raise the alignment of every record above what the layout gives the records'
    // vptr-only bases on 32-bit targets (those sit at 4-byte offsets inside the object).
    alignas(alignof(void*)) unsigned char bytes_[16];
};

static_assert(sizeof(Value) == 16);

// The entries of a list field: one heap block (their count and room, then the entries), none
// while it is empty. The vector operations the records use, with the same meaning; an entry
// added beyond the room moves the entries (references to them end), as in a std::vector.
class ValueList {
  public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value&;
    using const_reference = const Value&;
    using iterator = Value*;
    using const_iterator = const Value*;

    ValueList() noexcept = default;
    // `count` entries of none.
    explicit ValueList(size_type count) {
        reserve(count);
        for (size_type i = 0; i < count; ++i) emplace_back();
    }
    ValueList(std::initializer_list<Value> entries) {
        reserve(entries.size());
        for (const Value& entry : entries) emplace_back(entry);
    }
    ValueList(const ValueList& other) {
        reserve(other.size());
        for (const Value& entry : other) emplace_back(entry);
    }
    ValueList(ValueList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ValueList& operator=(const ValueList& other) {
        if (this != &other) {
            ValueList copy(other);
            swap(copy);
        }
        return *this;
    }
    ValueList& operator=(ValueList&& other) noexcept {
        ValueList taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~ValueList() {
        clear();
        ::operator delete(block_);
    }
    void swap(ValueList& other) noexcept { std::swap(block_, other.block_); }

    size_type size() const noexcept { return block_ != nullptr ? block_->size : 0; }
    size_type capacity() const noexcept { return block_ != nullptr ? block_->room : 0; }
    bool empty() const noexcept { return size() == 0; }
    Value* data() noexcept { return block_ != nullptr ? entries() : nullptr; }
    const Value* data() const noexcept { return block_ != nullptr ? entries() : nullptr; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    Value& operator[](size_type i) noexcept { return data()[i]; }
    const Value& operator[](size_type i) const noexcept { return data()[i]; }
    Value& at(size_type i) {
        if (i >= size()) throwOutOfRange();
        return data()[i];
    }
    const Value& at(size_type i) const {
        if (i >= size()) throwOutOfRange();
        return data()[i];
    }
    Value& front() noexcept { return data()[0]; }
    const Value& front() const noexcept { return data()[0]; }
    Value& back() noexcept { return data()[size() - 1]; }
    const Value& back() const noexcept { return data()[size() - 1]; }

    // Room for `n` entries in all (never less than there are).
    void reserve(size_type n);
    void clear() noexcept {
        if (block_ == nullptr) return;
        for (Value& entry : *this) entry.~Value();
        block_->size = 0;
    }
    void push_back(const Value& entry) { emplace_back(entry); }
    void push_back(Value&& entry) { emplace_back(std::move(entry)); }
    template <class... Args>
    Value& emplace_back(Args&&... args) {
        if (size() == capacity()) {
            // Made first: an argument may be an entry of this list.
            Value entry(std::forward<Args>(args)...);
            reserve(capacity() == 0 ? 1 : capacity() * 2);
            ::new (static_cast<void*>(end())) Value(std::move(entry));
            return grown();
        }
        ::new (static_cast<void*>(end())) Value(std::forward<Args>(args)...);
        return grown();
    }
    friend bool operator==(const ValueList& a, const ValueList& b) {
        if (a.size() != b.size()) return false;
        for (size_type i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

  private:
    struct Block {
        std::uint32_t size;
        std::uint32_t room;
    };
    static_assert(sizeof(Block) % alignof(Value) == 0);
    Value* entries() const noexcept {
        return reinterpret_cast<Value*>(reinterpret_cast<unsigned char*>(block_) + sizeof(Block));
    }
    // Counts the entry just constructed at the end.
    Value& grown() noexcept {
        ++block_->size;
        return back();
    }
    [[noreturn]] static void throwOutOfRange();

    Block* block_ = nullptr;
};

}  // namespace ocpp
