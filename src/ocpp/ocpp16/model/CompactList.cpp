#include "ocpp/ocpp16/model/CompactList.hpp"

#include "ocpp/ocpp16/model/Node.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"
#include "ocpp/ocpp16/model/RecordClass.hpp"
#include "ocpp/ocpp16/model/Value.hpp"
#include "ocpp/ocpp16/model/Vocabulary.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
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
// A record with fields added by name (bit 4 of its kind byte).
constexpr unsigned char kAddedFields = 0x10;
constexpr std::size_t kTableLimit = std::numeric_limits<std::uint8_t>::max();

std::uint32_t readCount(const unsigned char*& at) noexcept {
    std::uint32_t count;
    std::memcpy(&count, at, sizeof count);
    at += sizeof count;
    return count;
}

}  // namespace

struct CompactList::Encoder {
    using Kind = Value::Kind;
    static_assert(kVocabulary > static_cast<unsigned char>(Kind::Compact));

    std::string bytes;
    std::vector<const RecordClass*> classes;
    std::vector<Value> texts;  // heap-free copies of the program-long texts

    void count(std::size_t n) {
        const auto value = static_cast<std::uint32_t>(n);
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    bool value(const Value& v) {
        bytes += static_cast<char>(v.bytes_[0]);
        switch (v.kind()) {
            case Kind::None:
                return true;
            case Kind::Bool:
                bytes += static_cast<char>(v.payload<std::uint64_t>() != 0 ? 1 : 0);
                return true;
            case Kind::Integer:
            case Kind::Unsigned:
            case Kind::Decimal:
                bytes.append(reinterpret_cast<const char*>(v.bytes_ + 8), 8);
                return true;
            case Kind::ShortText:
                if (vocabulary(v.text())) return true;
                bytes.append(reinterpret_cast<const char*>(v.bytes_ + 1), v.bytes_[0] >> 4);
                return true;
            case Kind::LongText: {
                const std::string_view text = v.text();
                count(text.size());
                bytes += static_cast<char>(v.bytes_[1]);
                bytes.append(text);
                return true;
            }
            case Kind::StaticText:
                return vocabulary(v.text()) || place(v);
            case Kind::Record:
                return record(*v.pointer<const Node>());
            case Kind::List: {
                const ValueList& list = *v.listIn();
                count(list.size());
                for (const Value& entry : list)
                    if (!value(entry)) return false;
                return true;
            }
            default:  // Json, Compact
                return false;
        }
    }
    // The text as its vocabulary place, in place of the kind byte just written.
    bool vocabulary(std::string_view text) {
        const std::ptrdiff_t at = vocabularyPlace(text);
        if (at < 0 || static_cast<std::size_t>(at) >= kTableLimit) return false;
        bytes.back() = static_cast<char>(kVocabulary);
        bytes += static_cast<char>(at);
        return true;
    }
    static bool sameText(const Value& a, const Value& b) noexcept {
        return a.pointer<const char>() == b.pointer<const char>() &&
               a.textSize() == b.textSize() && a.bytes_[1] == b.bytes_[1];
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
    bool record(const Node& node) {
        const RecordClass& cls = node.recordClass();
        // A message (its header fields are lazy slots) is no list entry; it is not taken.
        if (!cls.fieldsOnly || cls.type == nullptr || typeid(node) != *cls.type ||
            node.layout() != &cls || cls.create == nullptr || cls.lazySlots != 0)
            return false;
        std::size_t at = 0;
        while (at < classes.size() && classes[at] != &cls) ++at;
        if (at == classes.size()) {
            if (at == kTableLimit) return false;
            classes.push_back(&cls);
        }
        const Node::Outside* kept = node.outside();
        const bool added = kept != nullptr && !kept->extras.empty();
        if (added) bytes.back() = static_cast<char>(Kind::Record) | kAddedFields;
        bytes += static_cast<char>(at);
        const Value* held = node.slots();
        for (std::size_t index = 0; index < cls.slotCount; ++index)
            if (!value(held[index])) return false;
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

void* CompactList::encode(const ValueList& list) {
    Encoder encoder;
    encoder.count(list.size());
    for (const Value& entry : list)
        if (!encoder.value(entry)) return nullptr;
    const std::size_t tables = encoder.classes.size() * sizeof(const RecordClass*) +
                               encoder.texts.size() * sizeof(Value);
    const std::size_t size = sizeof(Header) + tables + encoder.bytes.size();
    if (size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    auto* block = static_cast<unsigned char*>(::operator new(size));
    const Header header{static_cast<std::uint32_t>(size),
                        static_cast<std::uint8_t>(encoder.classes.size()),
                        static_cast<std::uint8_t>(encoder.texts.size()), 0};
    std::memcpy(block, &header, sizeof header);
    unsigned char* at = block + sizeof header;
    if (!encoder.classes.empty()) {
        std::memcpy(at, encoder.classes.data(), encoder.classes.size() * sizeof(void*));
        at += encoder.classes.size() * sizeof(void*);
    }
    for (const Value& text : encoder.texts) {
        std::memcpy(at, text.bytes_, sizeof text.bytes_);
        at += sizeof text.bytes_;
    }
    std::memcpy(at, encoder.bytes.data(), encoder.bytes.size());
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
        Header header;
        std::memcpy(&header, start, sizeof header);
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
        if (tag == kVocabulary) return Value::plainStaticText(vocabulary[*at++]);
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

    Value value() {
        const unsigned char tag = *at++;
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

    // The map form of the next entry, as Value::writeDict and Node::writeDict write it.
    void writeDict(PayloadWriter& writer) {
        const unsigned char tag = *at++;
        if (tag == kVocabulary) {
            writer.putPlainText(vocabulary[*at++]);
            return;
        }
        switch (static_cast<Kind>(tag & 0x0F)) {
            case Kind::ShortText: {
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
                writeRecord(writer);
                return;
            case Kind::List:
                writeList(writer);
                return;
            default:
                scalar(tag).writeInScope(writer, true);
                return;
        }
    }
    void writeList(PayloadWriter& writer) {
        const std::uint32_t size = readCount(at);
        writer.put('[');
        for (std::uint32_t i = 0; i < size; ++i) {
            if (i != 0) writer.putSeparator();
            writeDict(writer);
        }
        writer.put(']');
    }
    void writeRecord(PayloadWriter& writer) {
        const unsigned char tag = at[-1];
        const RecordClass& cls = recordClass();
        writer.put('{');
        bool first = true;
        for (const RecordClass* c = &cls; c != nullptr; c = c->initBase) {
            for (const FieldSpec& fieldSpec : c->ownFields) {
                if (!first) writer.putSeparator();
                first = false;
                writer.putFieldKey(fieldSpec);
                writeDict(writer);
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
                writeDict(writer);
            }
        }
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

void CompactList::writeDict(const void* block, PayloadWriter& writer) {
    Reader reader(block);
    reader.writeList(writer);
}

}  // namespace ocpp
