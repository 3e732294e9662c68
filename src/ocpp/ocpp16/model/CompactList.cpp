#include "ocpp/ocpp16/model/CompactList.hpp"

#include "ocpp/ocpp16/model/Node.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"
#include "ocpp/ocpp16/model/RecordClass.hpp"
#include "ocpp/ocpp16/model/Value.hpp"
#include "ocpp/ocpp16/model/Vocabulary.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace ocpp {

namespace {

struct Header {
    std::uint32_t size;  // of the whole block
    std::uint8_t classes;
    std::uint8_t texts;
    std::uint16_t unused;
};
static_assert(sizeof(Header) % alignof(void*) == 0);

// A text of the vocabulary tables (a short or a program-long one): its place there follows.
constexpr unsigned char kVocabulary = 0x0C;
// A compact list held by an entry: its whole block follows, as it is.
constexpr unsigned char kNested = 0x0D;
// A record with fields added by name (bit 4 of its kind byte).
constexpr unsigned char kAddedFields = 0x10;
constexpr std::size_t kTableLimit = std::numeric_limits<std::uint8_t>::max();

std::uint32_t readCount(const unsigned char*& at) noexcept {
    std::uint32_t count;
    std::memcpy(&count, at, sizeof count);
    at += sizeof count;
    return count;
}

Header headerOf(const void* block) noexcept {
    Header header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

const RecordClass* classAt(const void* block, std::size_t place) noexcept {
    const RecordClass* cls;
    std::memcpy(&cls,
                static_cast<const unsigned char*>(block) + sizeof(Header) + place * sizeof cls,
                sizeof cls);
    return cls;
}

}  // namespace

struct CompactList::Encoder {
    using Kind = Value::Kind;
    static_assert(kVocabulary > static_cast<unsigned char>(Kind::Compact));
    static_assert(kNested > kVocabulary && kNested < 0x10);

    // The bytes of a block being made, appended in line (a std::string append is a call of its
    // own); it grows by doubling.
    class ByteSink {
      public:
        [[gnu::always_inline]] void operator+=(char c) {
            if (size_ == capacity_) grow(1);
            data_[size_++] = c;
        }
        [[gnu::always_inline]] void append(const char* bytes, std::size_t count) {
            if (capacity_ - size_ < count) grow(count);
            detail::copyText(data_.get() + size_, bytes, count);
            size_ += count;
        }
        void append(std::string_view text) { append(text.data(), text.size()); }
        // Room for `count` more bytes, written at the cursor given; commit() takes the cursor
        // back.
        [[gnu::always_inline]] char* reserve(std::size_t count) {
            if (capacity_ - size_ < count) grow(count);
            return data_.get() + size_;
        }
        [[gnu::always_inline]] void commit(const char* cursor) noexcept {
            size_ = static_cast<std::size_t>(cursor - data_.get());
        }
        char& back() noexcept { return data_[size_ - 1]; }
        char* data() noexcept { return data_.get(); }
        const char* data() const noexcept { return data_.get(); }
        std::size_t size() const noexcept { return size_; }
        std::size_t capacity() const noexcept { return capacity_; }
        void clear() noexcept { size_ = 0; }
        // Back to `size` bytes, no more than it holds.
        void shrinkTo(std::size_t size) noexcept { size_ = std::min(size, size_); }
        // Gives its room back.
        void release() noexcept {
            data_.reset();
            size_ = capacity_ = 0;
        }

      private:
        [[gnu::noinline]] void grow(std::size_t count) {
            std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 256);
            while (capacity - size_ < count) capacity *= 2;
            auto data = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
            data_ = std::move(data);
            capacity_ = capacity;
        }
        std::unique_ptr<char[]> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    // The bytes and tables of the block being made: kept per thread from one block to the next
    // (a queued request's readings are encoded without a heap block of their own), given up
    // after a large one.
    struct Scratch {
        ByteSink bytes;
        std::vector<const RecordClass*> classes;
        std::vector<Value> texts;  // heap-free copies of the program-long texts
    };
    static constexpr std::size_t kKeptScratch = 4096;

    static Scratch& threadScratch() {
        static thread_local Scratch scratch;
        return scratch;
    }
    explicit Encoder(Scratch& scratch) noexcept
        : bytes(scratch.bytes), classes(scratch.classes), texts(scratch.texts) {
        bytes.clear();
        classes.clear();
        texts.clear();
    }
    // Over what the scratch holds already.
    struct Continue {};
    static constexpr Continue kContinue{};
    Encoder(Scratch& scratch, Continue) noexcept
        : bytes(scratch.bytes), classes(scratch.classes), texts(scratch.texts) {}
    // Gives up a large scratch once its block is made.
    void shrink() {
        if (bytes.capacity() > kKeptScratch) bytes.release();
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The block of what was encoded (the tables, then the bytes); std::length_error when it
    // would be larger than its size field counts.
    void* block() const;

    ByteSink& bytes;
    std::vector<const RecordClass*>& classes;
    std::vector<Value>& texts;

    void count(std::size_t n) {
        const auto value = static_cast<std::uint32_t>(n);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The usual entries (usualSlot) in line, the rest by valueOther.
    [[gnu::always_inline]] bool value(const Value& v) {
        char* cur = bytes.reserve(kUsualRoom);
        if (usualSlot(v, cur)) {
            bytes.commit(cur);
            return true;
        }
        bytes += static_cast<char>(v.bytes_[0]);
        return valueOther(v);
    }
    // After its kind byte.
    [[gnu::noinline]] bool valueOther(const Value& v) {
        switch (v.kind()) {
            case Kind::Bool:
                bytes += static_cast<char>(v.payload<std::uint64_t>() != 0 ? 1 : 0);
                return true;
            case Kind::LongText: {
                const std::string_view text = v.text();
                count(text.size());
                bytes += static_cast<char>(v.bytes_[1]);
                bytes.append(text);
                return true;
            }
            case Kind::StaticText:
                // Not known to be of the vocabulary (usualSlot takes those that are).
                return vocabulary(vocabularyPlace(v.text())) || place(v);
            case Kind::Record:
                return record(*v.pointer<const Node>());
            case Kind::List: {
                const ValueList& list = *v.listIn();
                count(list.size());
                for (const Value& entry : list)
                    if (!value(entry)) return false;
                return true;
            }
            case Kind::Compact:
                return nested(v.pointer<const void>());
            default:  // Json
                return false;
        }
    }
    // A compact list held by an entry, in place of the kind byte just written: its block as it
    // is (it holds its own tables). Its classes are named in this block's table too, so that the
    // table lists every class the block holds.
    bool nested(const void* block) {
        const Header header = headerOf(block);
        for (std::size_t i = 0; i < header.classes; ++i)
            if (classPlace(*classAt(block, i)) < 0) return false;
        bytes.back() = static_cast<char>(kNested);
        bytes.append(static_cast<const char*>(block), header.size);
        return true;
    }
    // The place of `cls` in the class table, added when it is new; -1 when the table is full.
    std::ptrdiff_t classPlace(const RecordClass& cls) {
        std::size_t at = 0;
        while (at < classes.size() && classes[at] != &cls) ++at;
        if (at == classes.size()) {
            if (at == kTableLimit) return -1;
            classes.push_back(&cls);
        }
        return static_cast<std::ptrdiff_t>(at);
    }
    // The text at vocabulary place `at` (none when negative), in place of the kind byte just
    // written.
    bool vocabulary(std::ptrdiff_t at) {
        if (at < 0 || static_cast<std::size_t>(at) >= kTableLimit) return false;
        bytes.back() = static_cast<char>(kVocabulary);
        bytes += static_cast<char>(at);
        return true;
    }
    static bool sameText(const Value& a, const Value& b) noexcept {
        return a.pointer<const char>() == b.pointer<const char>() && a.textSize() == b.textSize() &&
               a.bytes_[1] == b.bytes_[1];
    }
    bool place(const Value& text) {
        std::size_t at = 0;
        while (at < texts.size() && !sameText(texts[at], text)) ++at;
        if (at == texts.size()) {
            if (at == kTableLimit) return false;
            texts.emplace_back(text, Value::kHeapFree);
        }
        bytes += static_cast<char>(at);
        return true;
    }
    // A record's slots: the usual ones (none, numbers, texts of the vocabulary, short texts)
    // through one cursor after one check for room (a write through the sink's own members makes
    // the compiler read them again after every byte), the others as value() writes them.
    bool slots(const Value* held, std::size_t count) {
        std::size_t index = 0;
        while (index < count) {
            char* cur = bytes.reserve((count - index) * kUsualRoom);
            while (index < count && usualSlot(held[index], cur)) ++index;
            bytes.commit(cur);
            if (index == count) return true;
            if (!value(held[index])) return false;
            ++index;
        }
        return true;
    }
    // The most a usual entry takes.
    static constexpr std::size_t kUsualRoom = 1 + Value::kShortText;
    // A usual entry (none, a number, a text of the vocabulary, a short text) at `cur`, which has
    // kUsualRoom bytes of room; false, and nothing written, for any other.
    [[gnu::always_inline]] static bool usualSlot(const Value& v, char*& cur) {
        const unsigned char tag = v.bytes_[0];
        switch (v.kind()) {
            case Kind::None:
                *cur++ = static_cast<char>(tag);
                return true;
            case Kind::Integer:
            case Kind::Unsigned:
            case Kind::Decimal:
                *cur++ = static_cast<char>(tag);
                std::memcpy(cur, v.bytes_ + 8, 8);
                cur += 8;
                return true;
            case Kind::ShortText: {
                // A text of up to two bytes is kept as it is: its place saves no more than a byte.
                const std::size_t size = tag >> 4;
                if (size > 2) {
                    const std::ptrdiff_t place = vocabularyPlace(
                        std::string_view(reinterpret_cast<const char*>(v.bytes_ + 1), size));
                    if (place >= 0 && static_cast<std::size_t>(place) < kTableLimit) {
                        *cur++ = static_cast<char>(kVocabulary);
                        *cur++ = static_cast<char>(place);
                        return true;
                    }
                }
                *cur++ = static_cast<char>(tag);
                std::memcpy(cur, v.bytes_ + 1, Value::kShortText);
                cur += size;
                return true;
            }
            case Kind::StaticText: {
                const std::ptrdiff_t known = v.knownVocabularyPlace();
                if (known < 0 || static_cast<std::size_t>(known) >= kTableLimit) return false;
                *cur++ = static_cast<char>(kVocabulary);
                *cur++ = static_cast<char>(known);
                return true;
            }
            default:
                return false;
        }
    }
    // A text as usualSlot writes a value holding it: one of the vocabulary by its place, a
    // short one as it is; false, and nothing written, for any other (a value made of it is
    // none of the usual ones).
    [[gnu::always_inline]] static bool usualText(std::string_view text, char*& cur) {
        const std::size_t size = text.size();
        if (size > 2) {
            const std::ptrdiff_t place = vocabularyPlace(text);
            if (place >= 0 && static_cast<std::size_t>(place) < kTableLimit) {
                *cur++ = static_cast<char>(kVocabulary);
                *cur++ = static_cast<char>(place);
                return true;
            }
            if (size > Value::kShortText) return false;
        }
        *cur++ = static_cast<char>(static_cast<unsigned>(Kind::ShortText) | (size << 4));
        detail::copyText(cur, text.data(), size);
        cur += size;
        return true;
    }
    // Whether a record of `cls` that follows it can be kept: a class of fields only (a message,
    // whose header fields are lazy slots, is no list entry).
    static bool keeps(const RecordClass& cls) noexcept {
        return cls.fieldsOnly && cls.type != nullptr && cls.create != nullptr && cls.lazySlots == 0;
    }
    // After the kind byte of a record of `cls` (one that keeps() takes): its class and slots.
    bool recordSlots(const RecordClass& cls, const Value* held) {
        const std::ptrdiff_t at = classPlace(cls);
        if (at < 0) return false;
        bytes += static_cast<char>(at);
        return slots(held, cls.slotCount);
    }
    bool record(const Node& node) {
        const RecordClass& cls = node.recordClass();
        if (!keeps(cls) || typeid(node) != *cls.type || node.layout() != &cls) return false;
        const Node::Outside* kept = node.outside();
        const bool added = kept != nullptr && !kept->extras.empty();
        if (added) bytes.back() = static_cast<char>(Kind::Record) | kAddedFields;
        if (!recordSlots(cls, node.slots())) return false;
        if (!added) return true;
        count(kept->extras.size());
        for (const auto& [name, fieldValue] : kept->extras) {
            count(name.size());
            bytes.append(name);
            if (!value(fieldValue)) return false;
        }
        return true;
    }
};

void* CompactList::Encoder::block() const {
    const std::size_t tables =
        classes.size() * sizeof(const RecordClass*) + texts.size() * sizeof(Value);
    const std::size_t size = sizeof(Header) + tables + bytes.size();
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a compact list is limited to 4 GiB");
    auto* block = static_cast<unsigned char*>(::operator new(size));
    const Header header{static_cast<std::uint32_t>(size), static_cast<std::uint8_t>(classes.size()),
                        static_cast<std::uint8_t>(texts.size()), 0};
    std::memcpy(block, &header, sizeof header);
    unsigned char* at = block + sizeof header;
    if (!classes.empty()) {
        std::memcpy(at, classes.data(), classes.size() * sizeof(void*));
        at += classes.size() * sizeof(void*);
    }
    for (const Value& text : texts) {
        std::memcpy(at, text.bytes_, sizeof text.bytes_);
        at += sizeof text.bytes_;
    }
    std::memcpy(at, bytes.data(), bytes.size());
    return block;
}

void* CompactList::encode(const ValueList& list) {
    Encoder encoder(Encoder::threadScratch());
    encoder.count(list.size());
    for (const Value& entry : list)
        if (!encoder.value(entry)) return nullptr;
    void* block = encoder.block();
    encoder.shrink();
    return block;
}

struct CompactList::Reader {
    using Kind = Value::Kind;

    const unsigned char* at;
    const unsigned char* classes;
    const unsigned char* texts;
    const unsigned char* end;
    const std::string_view* vocabulary = vocabularyTexts().data();

    explicit Reader(const void* block) noexcept {
        const auto* start = static_cast<const unsigned char*>(block);
        const Header header = headerOf(block);
        end = start + header.size;
        classes = start + sizeof header;
        texts = classes + header.classes * sizeof(const RecordClass*);
        at = texts + header.texts * sizeof(Value);
    }
    const RecordClass& recordClass() noexcept {
        const RecordClass* cls;
        std::memcpy(&cls, classes + *at++ * sizeof cls, sizeof cls);
        return *cls;
    }
    // A value of the kinds that are neither records nor lists, without a heap block: a
    // longer text refers to the block's bytes (as a program-long text does).
    Value scalar(unsigned char tag) noexcept {
        if (tag == kVocabulary) return Value::vocabularyStaticText(*at++);
        Value v;
        v.bytes_[0] = tag;
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::Bool:
                v.setScalar(Kind::Bool, static_cast<std::uint64_t>(*at++));
                break;
            case Kind::Integer:
            case Kind::Unsigned:
            case Kind::Decimal:
                std::memcpy(v.bytes_ + 8, at, 8);
                at += 8;
                break;
            case Kind::ShortText:
                std::memcpy(v.bytes_ + 1, at, tag >> 4);
                at += tag >> 4;
                break;
            case Kind::LongText: {
                const std::uint32_t size = readCount(at);
                const unsigned char plain = *at++;
                std::memcpy(v.bytes_ + 4, &size, sizeof size);
                v.setScalar(Kind::StaticText, reinterpret_cast<const char*>(at));
                v.bytes_[1] = plain;
                v.bytes_[2] = 0;
                at += size;
                break;
            }
            case Kind::StaticText:
                std::memcpy(v.bytes_, texts + *at++ * sizeof(Value), sizeof(Value));
                break;
            default:
                break;
        }
        return v;
    }

    // The compact list at `at` (after its kNested byte), as a value of its own; `at` steps over it.
    Value nestedValue() {
        Value v;
        v.setScalar(Kind::Compact, CompactList::copy(at));
        at += headerOf(at).size;
        return v;
    }

    Value value() {
        const unsigned char tag = *at++;
        if (tag == kNested) return nestedValue();
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::Record:
                return Value(record(tag));
            case Kind::List: {
                const std::uint32_t size = readCount(at);
                ValueList list;
                list.reserve(size);
                for (std::uint32_t i = 0; i < size; ++i) list.emplace_back(value());
                return Value(std::move(list));
            }
            case Kind::LongText: {
                Value borrowed = scalar(tag);
                Value own;
                own.setText(borrowed.text());
                if (own.kind() == Kind::LongText) own.bytes_[1] = borrowed.bytes_[1];
                return own;
            }
            default:
                return scalar(tag);
        }
    }
    std::unique_ptr<Node> record(unsigned char tag) {
        const RecordClass& cls = recordClass();
        std::unique_ptr<Node> node = cls.create();
        Value* held = node->slots();
        for (std::size_t index = 0; index < cls.slotCount; ++index) held[index] = value();
        if ((tag & kAddedFields) != 0) {
            auto& extras = node->keptOutside().extras;
            const std::uint32_t count = readCount(at);
            extras.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t size = readCount(at);
                std::string name(reinterpret_cast<const char*>(at), size);
                at += size;
                extras.emplace_back(std::move(name), value());
            }
        }
        return node;
    }

    // Whether every record class of the block writes its payload as the node base does.
    bool plainPayloads() const noexcept {
        for (const unsigned char* c = classes; c != texts; c += sizeof(const RecordClass*)) {
            const RecordClass* cls;
            std::memcpy(&cls, c, sizeof cls);
            if (!cls->plainPayload) return false;
        }
        return true;
    }

    // Whether the payload form of the next entry is none, "" or [] (Value::isEmptyPayload).
    bool emptyPayloadNext() const noexcept {
        const unsigned char tag = *at;
        if (tag == kVocabulary || tag == kNested) return false;  // a compact list is never empty
        const unsigned char* after = at + 1;
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::None:
                return true;
            case Kind::ShortText:
                return (tag >> 4) == 0;
            case Kind::LongText:
            case Kind::List:
                return readCount(after) == 0;
            case Kind::StaticText: {
                Value text;
                std::memcpy(text.bytes_, texts + *after * sizeof(Value), sizeof(Value));
                return text.isEmptyPayload();
            }
            default:
                return false;
        }
    }

    // Steps over the next entry.
    void skip() noexcept {
        const unsigned char tag = *at++;
        if (tag == kVocabulary) {
            ++at;
            return;
        }
        if (tag == kNested) {
            at += headerOf(at).size;
            return;
        }
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::Bool:
            case Kind::StaticText:
                ++at;
                return;
            case Kind::Integer:
            case Kind::Unsigned:
            case Kind::Decimal:
                at += 8;
                return;
            case Kind::ShortText:
                at += tag >> 4;
                return;
            case Kind::LongText: {
                const std::uint32_t size = readCount(at);
                at += 1 + size;
                return;
            }
            case Kind::List: {
                const std::uint32_t size = readCount(at);
                for (std::uint32_t i = 0; i < size; ++i) skip();
                return;
            }
            case Kind::Record: {
                const RecordClass& cls = recordClass();
                for (std::size_t index = 0; index < cls.slotCount; ++index) skip();
                if ((tag & kAddedFields) != 0) skipAddedFields();
                return;
            }
            default:
                return;
        }
    }
    void skipAddedFields() noexcept {
        const std::uint32_t count = readCount(at);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t nameSize = readCount(at);
            at += nameSize;
            skip();
        }
    }

    // The map form (dict) or the payload form of the next entry, as Value::writeDict and
    // Value::writePayload write it: the usual texts in line, the rest by writeOther.
    [[gnu::always_inline]] void write(PayloadWriter& writer, bool dict) {
        const unsigned char tag = *at++;
        if (tag == kVocabulary) {
            writer.putPlainText(vocabulary[*at++]);
            return;
        }
        if (static_cast<Kind>(tag & 0x0F) == Kind::ShortText) {
            // putShortText reads a whole piece: near the block's end, from a copy.
            const std::size_t size = tag >> 4;
            const char* text = reinterpret_cast<const char*>(at);
            char piece[PayloadWriter::kShortCopy] = {};
            if (static_cast<std::size_t>(end - at) < sizeof piece) {
                std::memcpy(piece, at, size);
                text = piece;
            }
            writer.putShortText(text, size);
            at += size;
            return;
        }
        writeOther(writer, dict, tag);
    }
    [[gnu::noinline]] void writeOther(PayloadWriter& writer, bool dict, unsigned char tag) {
        if (tag == kNested) {
            Reader nested(at);
            nested.writeList(writer, dict);
            at = nested.end;
            return;
        }
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::LongText: {
                const std::uint32_t size = readCount(at);
                const bool plain = *at++ != 0;
                const std::string_view text(reinterpret_cast<const char*>(at), size);
                at += size;
                if (plain) {
                    writer.putPlainText(text);
                } else {
                    writer.putText(text);
                }
                return;
            }
            case Kind::Record:
                if (dict) {
                    writeRecordDict(writer);
                } else {
                    writeRecordPayload(writer);
                }
                return;
            case Kind::List:
                writeList(writer, dict);
                return;
            default:
                scalar(tag).writeInScope(writer, dict);
                return;
        }
    }
    void writeList(PayloadWriter& writer, bool dict) {
        const std::uint32_t size = readCount(at);
        writer.put('[');
        for (std::uint32_t i = 0; i < size; ++i) {
            if (i != 0) writer.putSeparator();
            // A record's payload without the way through writeOther (most lists are of them).
            if (!dict && static_cast<Kind>(*at & 0x0F) == Kind::Record) {
                ++at;
                writeRecordPayload(writer);
                continue;
            }
            write(writer, dict);
        }
        writer.put(']');
    }
    // A field whose next entry is a vocabulary text or a plain short text that is not empty,
    // written in one piece (PayloadWriter::putTextField); false, and nothing written, for any
    // other entry. Such a field is written whatever its role (emptyPayloadNext is false for it).
    [[gnu::always_inline]] bool writeTextField(PayloadWriter& writer, const FieldSpec& field,
                                               bool first) {
        const unsigned char tag = *at;
        if (tag == kVocabulary) {
            const std::string_view text = vocabulary[at[1]];
            if (text.size() > PayloadWriter::kLargeWrite) return false;
            writer.putTextField(field, first, text.data(), text.size(), false);
            at += 2;
            return true;
        }
        if (static_cast<Kind>(tag & 0x0F) != Kind::ShortText) return false;
        const std::size_t size = tag >> 4;
        if (size == 0) return false;
        const char* text = reinterpret_cast<const char*>(at + 1);
        // A whole piece is read: not near the block's end.
        if (static_cast<std::size_t>(end - (at + 1)) < PayloadWriter::kShortCopy ||
            !detail::isPlainShortText(text, size))
            return false;
        writer.putTextField(field, first, text, size, true);
        at += 1 + size;
        return true;
    }
    // As Node::writeDict: every field under its name.
    void writeRecordDict(PayloadWriter& writer) {
        const unsigned char tag = at[-1];
        const RecordClass& cls = recordClass();
        writer.put('{');
        bool first = true;
        for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) {
            for (const FieldSpec& fieldSpec : c->ownFields) {
                if (!writeTextField(writer, fieldSpec, first)) {
                    if (!first) writer.putSeparator();
                    writer.putFieldKey(fieldSpec);
                    write(writer, true);
                }
                first = false;
            }
        }
        if ((tag & kAddedFields) != 0) {
            const std::uint32_t count = readCount(at);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t size = readCount(at);
                if (!first) writer.putSeparator();
                first = false;
                writer.key(std::string_view(reinterpret_cast<const char*>(at), size));
                at += size;
                write(writer, true);
            }
        }
        writer.put('}');
    }
    // As Node::writePayload of a record that follows its own class (no lazy slots): the class's
    // own OCPP fields, the optional ones that are empty left out; the fields of its init bases
    // and those added by name are no part of it.
    void writeRecordPayload(PayloadWriter& writer) {
        const unsigned char tag = at[-1];
        const RecordClass& cls = recordClass();
        writer.put('{');
        bool first = true;
        for (const FieldSpec& fieldSpec : cls.ownFields) {
            if (fieldSpec.role == FieldRole::Local) {
                skip();
                continue;
            }
            // The usual texts first: never empty, they need no look at the role.
            if (writeTextField(writer, fieldSpec, first)) {
                first = false;
                continue;
            }
            const bool optional = fieldSpec.role == FieldRole::Optional;
            if (optional && emptyPayloadNext()) {
                skip();
                continue;
            }
            // An optional record whose payload is empty is left out again.
            const bool mayTakeBack = optional && static_cast<Kind>(*at & 0x0F) == Kind::Record;
            const std::size_t start = mayTakeBack ? writer.position() : 0;
            if (!first) writer.putSeparator();
            writer.putFieldKey(fieldSpec);
            const std::size_t valueStart = mayTakeBack ? writer.position() : 0;
            write(writer, false);
            if (mayTakeBack && PayloadWriter::isEmptyValueText(writer.writtenSince(valueStart))) {
                writer.truncate(start);
                continue;
            }
            first = false;
        }
        // The slots of its init bases, when it has any.
        for (std::size_t i = cls.ownFields.size(); i < cls.slotCount; ++i) skip();
        if ((tag & kAddedFields) != 0) skipAddedFields();
        writer.put('}');
    }
};

ValueList CompactList::decode(const void* block) {
    Reader reader(block);
    const std::uint32_t size = readCount(reader.at);
    ValueList list;
    list.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) list.emplace_back(reader.value());
    return list;
}

void* CompactList::copy(const void* block) {
    Header header;
    std::memcpy(&header, block, sizeof header);
    void* copied = ::operator new(header.size);
    std::memcpy(copied, block, header.size);
    return copied;
}

void CompactList::release(void* block) noexcept {
    ::operator delete(block);
}

namespace {
// Whether the thread's scratch holds the block of a builder.
thread_local bool scratchBuilding = false;
}  // namespace

CompactList::Builder::Builder() : own_(!scratchBuilding) {
    if (!own_) return;  // another builder of this thread is at work: a plain list
    scratchBuilding = true;
    Encoder encoder(Encoder::threadScratch());
    encoder.count(0);
}

CompactList::Builder::~Builder() {
    if (own_) scratchBuilding = false;
}

template <class Encode>
bool CompactList::Builder::encodeRecord(Encode&& encode) {
    Encoder::Scratch& scratch = Encoder::threadScratch();
    const std::size_t before = scratch.bytes.size();
    const std::size_t classes = scratch.classes.size();
    const std::size_t texts = scratch.texts.size();
    // Constructed without clearing what the earlier entries left.
    Encoder encoder(scratch, Encoder::kContinue);
    encoder.bytes += static_cast<char>(Value::Kind::Record);
    if (encode(encoder)) {
        ++count_;
        return true;
    }
    scratch.bytes.shrinkTo(before);
    scratch.classes.resize(classes);
    scratch.texts.resize(texts);
    return false;
}

void CompactList::Builder::append(const Node& record) {
    if (!own_) {
        plain_.emplace_back(record.clone());
        return;
    }
    if (encodeRecord([&](Encoder& encoder) { return encoder.record(record); })) return;
    // Kept as a plain list from here on: the entries so far are made records again.
    Encoder::Scratch& scratch = Encoder::threadScratch();
    std::memcpy(scratch.bytes.data(), &count_, sizeof count_);
    void* block = Encoder(scratch, Encoder::kContinue).block();
    plain_ = decode(block);
    release(block);
    own_ = false;
    scratchBuilding = false;
    plain_.emplace_back(record.clone());
}

void CompactList::Builder::append(const RecordClass& cls, std::span<const Value> slots) {
    // Another record of the class of the last one: its kind, class and usual slots in one
    // write; any other slot takes the way below, which writes the record anew.
    if (&cls == slotsClass_ && own_ && slots.size() == cls.slotCount) {
        Encoder::ByteSink& bytes = Encoder::threadScratch().bytes;
        char* cur = bytes.reserve(2 + slots.size() * Encoder::kUsualRoom);
        *cur++ = static_cast<char>(Value::Kind::Record);
        *cur++ = static_cast<char>(slotsClassPlace_);
        std::size_t index = 0;
        while (index < slots.size() && Encoder::usualSlot(slots[index], cur)) ++index;
        if (index == slots.size()) {
            bytes.commit(cur);
            ++count_;
            return;
        }
    }
    // A record of lazy slots holds fewer than its slot count: its slots are no array to fill.
    if (cls.create == nullptr || cls.lazySlots != 0)
        throw std::invalid_argument("a record of " + std::string(cls.name) +
                                    " is not made from its slots");
    if (slots.size() != cls.slotCount)
        throw std::invalid_argument("a record of " + std::string(cls.name) + " has " +
                                    std::to_string(cls.slotCount) + " slots, not " +
                                    std::to_string(slots.size()));
    if (own_ && Encoder::keeps(cls) && encodeRecord([&](Encoder& encoder) {
            if (!encoder.recordSlots(cls, slots.data())) return false;
            slotsClass_ = &cls;
            // In the table now: its place, nothing added.
            slotsClassPlace_ = static_cast<std::uint8_t>(encoder.classPlace(cls));
            return true;
        }))
        return;
    // As a record: append(record) keeps it as it keeps any record it cannot take compact.
    std::unique_ptr<Node> record = cls.create();
    std::copy(slots.begin(), slots.end(), record->slots());
    append(*record);
}

void CompactList::Builder::append(const RecordClass& cls, std::span<const Slot> slots) {
    // Another record of the class of the last one: in one write when every slot is usual.
    if (&cls == slotsClass_ && own_ && slots.size() == cls.slotCount) {
        Encoder::ByteSink& bytes = Encoder::threadScratch().bytes;
        char* cur = bytes.reserve(2 + slots.size() * Encoder::kUsualRoom);
        *cur++ = static_cast<char>(Value::Kind::Record);
        *cur++ = static_cast<char>(slotsClassPlace_);
        std::size_t index = 0;
        for (; index < slots.size(); ++index) {
            const Slot& slot = slots[index];
            if (!(slot.value != nullptr ? Encoder::usualSlot(*slot.value, cur)
                                        : Encoder::usualText(slot.text, cur)))
                break;
        }
        if (index == slots.size()) {
            bytes.commit(cur);
            ++count_;
            return;
        }
    }
    // Any other: the values made, and appended as values are.
    constexpr std::size_t kInPlace = 8;
    std::unique_ptr<Value[]> many;
    Value few[kInPlace];
    Value* values = few;
    if (slots.size() > kInPlace) {
        many = std::make_unique<Value[]>(slots.size());
        values = many.get();
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        const Slot& slot = slots[index];
        values[index] = slot.value != nullptr ? *slot.value : Value(slot.text);
    }
    append(cls, std::span<const Value>(values, slots.size()));
}

Value CompactList::Builder::finish() {
    if (!own_ || count_ == 0) return Value(std::move(plain_));
    Encoder::Scratch& scratch = Encoder::threadScratch();
    std::memcpy(scratch.bytes.data(), &count_, sizeof count_);
    Encoder encoder(scratch, Encoder::kContinue);
    void* block = encoder.block();
    encoder.shrink();
    own_ = false;
    scratchBuilding = false;
    Value out;
    out.setScalar(Value::Kind::Compact, block);
    return out;
}

void CompactList::writeDict(const void* block, PayloadWriter& writer) {
    Reader reader(block);
    reader.writeList(writer, true);
}

bool CompactList::writePayload(const void* block, PayloadWriter& writer) {
    Reader reader(block);
    if (!reader.plainPayloads()) return false;
    reader.writeList(writer, false);
    return true;
}

}  // namespace ocpp
