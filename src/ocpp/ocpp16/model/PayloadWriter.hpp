#pragma once
// Writes a record as JSON text straight from its fields, without building a tree first. Two
// styles, byte for byte:
//   Wire:   the payload of OCPP-J frames, as Json::dump(-1, ' ', false, replace) writes it;
//   Stored: the stored files' text, as framework::jsonDump writes it (", " and ": "
//           separators, \u escapes).
//
// The text is appended to the caller's string. While a write is running the newest bytes wait in
// the writer's own buffer (written through a cursor, without a string call per piece) and go to
// the string in one append when the buffer is full and when the outermost call ends: the string
// grows once per buffer, not byte by byte, and a short text leaves it with one block of its exact
// size. Whenever no call on the writer is running the string holds exactly the text so far, and
// the caller may append to it between calls.

#include "ocpp/ocpp16/model/FieldSpec.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"
#include "ocpp/ocpp16/model/Value.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ocpp {

class CompactList;

class PayloadWriter {
  public:
    enum class Style : std::uint8_t { Wire, Stored };

    explicit PayloadWriter(std::string& out, Style style = Style::Wire) noexcept
        : out_(out), style_(style) {}
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;
    ~PayloadWriter() { closeAfterFailure(); }

    // Keeps the bytes in the buffer while a write made of several calls runs. A call ends its
    // scope with done(): the outermost one hands the bytes to the string there, where a string
    // that cannot take them throws (a text is never cut short silently). A scope left by an
    // exception hands over what was written before it, as far as the string can take it.
    class Scope {
      public:
        explicit Scope(PayloadWriter& writer) noexcept : writer_(writer) { ++writer_.depth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() {
            if (--writer_.depth_ == 0) writer_.closeAfterFailure();
        }
        void done() const {
            if (writer_.depth_ == 1) writer_.close();
        }

      private:
        PayloadWriter& writer_;
    };

    // A dynamic value: Wire in compact form with invalid UTF-8 replaced, Stored as jsonDump.
    void json(const Json& value);
    // A text as a JSON string: plain printable ASCII is copied as it is, anything else goes
    // through the style's own escaping.
    void text(std::string_view text) {
        const Scope scope(*this);
        putText(text);
        scope.done();
    }
    // A text known to need no escape.
    void plainText(std::string_view text) {
        const Scope scope(*this);
        putPlainText(text);
        scope.done();
    }
    void null() { raw("null"); }
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // An object key and its colon.
    void key(std::string_view name);
    // The key of a field of a record table (its name needs no escaping).
    void fieldKey(const FieldSpec& field) {
        const Scope scope(*this);
        putFieldKey(field);
        scope.done();
    }
    // Between the entries of an object or array.
    void separator() {
        const Scope scope(*this);
        putSeparator();
        scope.done();
    }
    // Bytes of JSON syntax, as they are.
    void raw(char c) {
        const Scope scope(*this);
        put(c);
        scope.done();
    }
    // A frame's head: `bytes` of JSON syntax, then each of `texts` as a JSON string followed by
    // a comma, in one write.
    void head(std::string_view bytes, std::initializer_list<std::string_view> texts) {
        const Scope scope(*this);
        put(bytes);
        for (const std::string_view text : texts) {
            putText(text);
            put(',');
        }
        scope.done();
    }
    void raw(std::string_view bytes) {
        const Scope scope(*this);
        put(bytes);
        scope.done();
    }
    // Where the next byte goes, as an offset into the caller's string.
    std::size_t position() const noexcept { return out_.size() + buffered(); }
    // The text written since `position`.
    std::string_view writtenSince(std::size_t position) {
        if (position < out_.size()) {
            close();
            return std::string_view(out_).substr(position);
        }
        return std::string_view(buffer_ + (position - out_.size()), cur_);
    }
    // Takes back what was written since `position`.
    void truncate(std::size_t position) {
        if (position >= out_.size()) {
            cur_ = buffer_ + (position - out_.size());
            return;
        }
        cur_ = buffer_;
        out_.resize(position);
    }

  private:
    // The records and values write through these inside a Scope of their own.
    friend class CompactList;
    friend class Node;
    friend class Value;

    // The small writes below are made in line wherever they are called (a call of their own
    // costs as much as their work).
    [[gnu::always_inline]] void put(char c) {
        room(1);
        *cur_++ = c;
    }
    void put(std::string_view bytes) {
        if (bytes.size() > kLargeWrite) {
            putLarge(bytes);
            return;
        }
        room(bytes.size());
        std::memcpy(cur_, bytes.data(), bytes.size());
        cur_ += bytes.size();
    }
    // Bytes too many for the buffer: what is buffered, then the bytes straight to the string.
    void putLarge(std::string_view bytes) {
        close();
        out_.append(bytes);
    }
    void putText(std::string_view text) {
        if (!detail::isPlainText(text.data(), text.data() + text.size())) {
            escapedText(text);
            return;
        }
        putPlainText(text);
    }
    [[gnu::always_inline]] void putPlainText(std::string_view text) {
        if (text.size() > kLargeWrite) {
            put('"');
            putLarge(text);
            put('"');
            return;
        }
        room(text.size() + 2);
        *cur_++ = '"';
        detail::copyText(cur_, text.data(), text.size());
        cur_ += text.size();
        *cur_++ = '"';
    }
    // A text of at most `kShortCopy` bytes at `text`, with that many bytes readable there.
    static constexpr std::size_t kShortCopy = 15;
    [[gnu::always_inline]] void putShortText(const char* text, std::size_t size) {
        static_assert(kShortCopy == 15);  // what isPlainShortText may read
        if (!detail::isPlainShortText(text, size)) {
            escapedText(std::string_view(text, size));
            return;
        }
        room(kShortCopy + 2);
        *cur_++ = '"';
        std::memcpy(cur_, text, kShortCopy);
        cur_ += size;
        *cur_++ = '"';
    }
    [[gnu::always_inline]] void putFieldKey(const FieldSpec& field) {
        room(field.quotedKey.size() + FieldSpec::kKeyPadding + 1);
        cur_ = keyAt(cur_, field);
    }
    // The key of `field` at `cur` (room for its size, kKeyPadding and one more byte there); the
    // cursor after it. The key's text is followed by FieldSpec::kKeyPadding readable bytes: it is
    // copied in whole blocks of that size.
    [[gnu::always_inline]] char* keyAt(char* cur, const FieldSpec& field) const noexcept {
        constexpr std::size_t block = FieldSpec::kKeyPadding;
        const char* const key = field.quotedKey.data();
        const std::size_t size = field.quotedKey.size();
        // The first block whatever the size (a key is seldom longer).
        std::memcpy(cur, key, block);
        for (std::size_t done = block; done < size; done += block)
            std::memcpy(cur + done, key + done, block);
        cur += size;
        if (style_ == Style::Stored) *cur++ = ' ';
        return cur;
    }
    // A field whose value is a plain text: the separator (none before the first field), the key
    // and the text, after one check for room, through one cursor kept in a register (a write
    // through the writer's own cursor makes the compiler read it again after every byte). A
    // `piece` is a short text with kShortCopy bytes readable, copied whole; else the text is at
    // most kLargeWrite bytes.
    [[gnu::always_inline]] void putTextField(const FieldSpec& field, bool first, const char* text,
                                             std::size_t size, bool piece) {
        room(field.quotedKey.size() + FieldSpec::kKeyPadding + (piece ? kShortCopy : size) + 6);
        char* cur = cur_;
        if (!first) {
            *cur++ = ',';
            if (style_ == Style::Stored) *cur++ = ' ';
        }
        cur = keyAt(cur, field);
        *cur++ = '"';
        if (piece) {
            std::memcpy(cur, text, kShortCopy);
        } else {
            detail::copyText(cur, text, size);
        }
        cur += size;
        *cur++ = '"';
        cur_ = cur;
    }
    // A whole number's digits.
    [[gnu::always_inline]] void putInteger(std::int64_t value) {
        room(24);
        cur_ = std::to_chars(cur_, end_, value).ptr;
    }
    [[gnu::always_inline]] void putSeparator() {
        room(2);
        *cur_++ = ',';
        if (style_ == Style::Stored) *cur_++ = ' ';
    }

    // Room for `size` more bytes at the cursor; writes of more than kLargeWrite bytes go through
    // putLarge.
    [[gnu::always_inline]] void room(std::size_t size) {
        if (static_cast<std::size_t>(end_ - cur_) < size) close();
    }
    std::size_t buffered() const noexcept { return static_cast<std::size_t>(cur_ - buffer_); }
    // The string holds exactly the text written (nothing buffered).
    void close() {
        if (cur_ != buffer_) {
            out_.append(buffer_, buffered());
            cur_ = buffer_;
        }
    }
    // When a write fails part-way: the text written before it, if the string can take it.
    void closeAfterFailure() noexcept {
        try {
            close();
        } catch (...) {
            cur_ = buffer_;
        }
    }
    // A text that is not plain printable ASCII, through the style's own escaping.
    void escapedText(std::string_view text);
    // What isEmptyValue calls empty, in text form: none, "", [] and {}.
    static bool isEmptyValueText(std::string_view text) noexcept {
        return text == "null" || text == "\"\"" || text == "[]" || text == "{}";
    }

    static constexpr std::size_t kBuffer = 2048;
    // The longest write that goes through the buffer (the rest: putLarge).
    static constexpr std::size_t kLargeWrite = kBuffer / 2;

    std::string& out_;
    char buffer_[kBuffer];
    char* cur_ = buffer_;
    char* const end_ = buffer_ + kBuffer;
    std::uint32_t depth_ = 0;
    Style style_;
    std::optional<nlohmann::detail::serializer<Json>> serializer_;
};

inline void Value::writeInScope(PayloadWriter& writer, bool dict) const {
    switch (kind()) {
        case Kind::Integer:
            writer.putInteger(payload<std::int64_t>());
            return;
        case Kind::ShortText:
            static_assert(PayloadWriter::kShortCopy == kShortText);
            writer.putShortText(reinterpret_cast<const char*>(bytes_ + 1),
                                static_cast<std::size_t>(bytes_[0] >> 4));
            return;
        case Kind::LongText:
        case Kind::StaticText:
            if (isPlainLongText()) {
                writer.putPlainText(std::string_view(pointer<const char>(), textSize()));
                return;
            }
            break;
        default:
            break;
    }
    writeOther(writer, dict);
}

[[gnu::always_inline]] inline bool Value::writePlainTextField(PayloadWriter& writer,
                                                              const FieldSpec& field,
                                                              bool first) const {
    switch (kind()) {
        case Kind::ShortText: {
            const auto* text = reinterpret_cast<const char*>(bytes_ + 1);
            const auto size = static_cast<std::size_t>(bytes_[0] >> 4);
            if (!detail::isPlainShortText(text, size)) return false;
            writer.putTextField(field, first, text, size, true);
            return true;
        }
        case Kind::LongText:
        case Kind::StaticText:
            if (!isPlainLongText() || textSize() > PayloadWriter::kLargeWrite) return false;
            writer.putTextField(field, first, pointer<const char>(), textSize(), false);
            return true;
        default:
            return false;
    }
}

[[gnu::always_inline]] inline void Value::writeFieldInScope(PayloadWriter& writer,
                                                            const FieldSpec& field, bool first,
                                                            bool dict) const {
    if (writePlainTextField(writer, field, first)) return;
    if (!first) writer.putSeparator();
    writer.putFieldKey(field);
    writeInScope(writer, dict);
}

}  // namespace ocpp
