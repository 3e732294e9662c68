#pragma once
// Reads JSON text value by value, straight into whatever the caller builds (no document tree).
//
// It accepts exactly what the JSON library's parser accepts (RFC 8259: UTF-8 checked, no
// comments, no trailing commas) and gives numbers the same kinds: an integer without a sign is
// unsigned, one with a minus sign signed, one that does not fit 64 bits or has a fraction or an
// exponent a decimal. Objects and arrays nest at most framework::kJsonMaxDepth deep. Any fault is
// a JsonReader::SyntaxError naming the byte offset.
//
//   JsonReader reader(text);
//   reader.beginObject();
//   for (std::string_view key; reader.nextKey(key);) {
//       if (key == "id") id = reader.value(); else reader.skip();
//   }
//   reader.finish();
//
// A text or key view stays valid until the next call on the reader.

#include "framework/util/JsonParse.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"
#include "ocpp/ocpp16/model/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ocpp {

class JsonReader {
  public:
    class SyntaxError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Object, Array };

    explicit JsonReader(std::string_view text) noexcept : text_(text) {}

    // The kind of the next value (whitespace skipped); SyntaxError when no value starts there.
    Kind peek() { return kindAt(next()); }
    // Whether a text or key view points into the input (it then outlives later reads).
    bool inInput(std::string_view view) const noexcept {
        return view.data() >= text_.data() && view.data() + view.size() <= text_.data() + text_.size();
    }
    // Whether the next value is an object without entries.
    bool emptyObjectNext() {
        if (next() != '{') return false;
        std::size_t at = pos_ + 1;
        while (at < text_.size() &&
               (text_[at] == ' ' || text_[at] == '\n' || text_[at] == '\r' || text_[at] == '\t'))
            ++at;
        return at < text_.size() && text_[at] == '}';
    }
    // The JSON library's name of a kind: "null", "boolean", "number", "string", "object",
    // "array".
    static std::string_view kindName(Kind kind) noexcept;

    // Objects: beginObject, then nextKey until it returns false; after each key, read or skip
    // its value.
    void beginObject() {
        expect('{');
        enter();
        first_ = true;
    }
    bool nextKey(std::string_view& key) {
        if (first_) {
            first_ = false;
            if (next() == '}') {
                ++pos_;
                --depth_;
                return false;
            }
        } else if (!more('}')) {
            --depth_;
            return false;
        }
        if (next() != '"') fail("a key expected");
        key = readString();
        expect(':');
        return true;
    }
    // Arrays: beginArray, then nextElement until it returns false, reading or skipping each.
    void beginArray() {
        expect('[');
        enter();
        first_ = true;
    }
    bool nextElement() {
        if (first_) {
            first_ = false;
            if (next() == ']') {
                ++pos_;
                --depth_;
                return false;
            }
            return true;
        }
        if (more(']')) return true;
        --depth_;
        return false;
    }

    // Whether a key read is `name` (a literal), compared in place.
    template <std::size_t N>
    static bool isKey(std::string_view key, const char (&name)[N]) noexcept {
        return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
    }

    // The next value, which must be a text.
    std::string_view text();
    // The next value as a record field holds it: scalars kept directly, maps and arrays as Json.
    Value value() {
        if (next() == '"') return Value(readString());
        return otherValue();
    }
    // The next value as a Json value.
    Json json();
    // Passes over the next value, checking it all the same.
    void skip();
    // Passes over the next value and gives its text.
    std::string_view rawValue();
    // Nothing but whitespace may follow.
    void finish();

  private:
    // A number: its kind and the value of that kind (small enough to be returned in registers).
    struct Number {
        enum class Kind : std::uint8_t { Unsigned, Integer, Decimal } kind;
        union {
            std::uint64_t unsignedValue;
            std::int64_t integerValue;
            double decimal;
        };
    };

    void skipSpace() noexcept {
        std::size_t at = pos_;
        while (at < text_.size()) {
            const char c = text_[at];
            // Every other byte is above the space: most tests end at the first comparison.
            if (static_cast<unsigned char>(c) > ' ' ||
                (c != ' ' && c != '\n' && c != '\r' && c != '\t'))
                break;
            ++at;
        }
        pos_ = at;
    }
    char next() {
        skipSpace();
        if (pos_ >= text_.size()) fail("unexpected end");
        return text_[pos_];
    }
    void expect(char c) {
        if (next() != c) failExpected(c);
        ++pos_;
    }
    // One level deeper, just past an opening bracket.
    void enter() {
        if (depth_ >= framework::kJsonMaxDepth) failTooDeep(pos_ - 1);
        ++depth_;
    }
    // The kind of the value whose first byte `c` is (the byte at pos_).
    Kind kindAt(char c) const {
        switch (c) {
            case 'n':
                return Kind::Null;
            case 't':
            case 'f':
                return Kind::Boolean;
            case '"':
                return Kind::String;
            case '{':
                return Kind::Object;
            case '[':
                return Kind::Array;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
                failNoValue();
        }
    }
    void literal(std::string_view word);
    // At the opening quote. A text without escapes is a view into the input.
    std::string_view readString() {
        const std::size_t start = ++pos_;
        const char* const begin = text_.data();
        const char* const end = begin + text_.size();
        const char* const stop = detail::plainTextEnd(begin + start, end);
        pos_ = static_cast<std::size_t>(stop - begin);
        if (stop != end && *stop == '"') {
            ++pos_;
            return {begin + start, static_cast<std::size_t>(stop - begin) - start};
        }
        return readStringFrom(start);
    }
    // The rest of a text that started at `start`: escapes, UTF-8, faults.
    std::string_view readStringFrom(std::size_t start);
    Number readNumber();
    // The number of the text [first, last) (checked already) that its digits alone do not give.
    Number convertNumber(const char* first, const char* last, bool negative, bool decimal);
    // value() of anything but a text, at its first byte.
    Value otherValue();
    void skipString();
    // After a value inside an object or array: its comma or its end.
    bool more(char close) {
        const char c = next();
        if (c == ',') {
            ++pos_;
            return true;
        }
        if (c == close) {
            ++pos_;
            return false;
        }
        failMore(close);
    }
    [[noreturn]] void fail(std::string_view what) const;
    [[noreturn]] void failExpected(char c) const;
    [[noreturn]] void failMore(char close) const;
    [[noreturn]] void failNumberAt(const char* at);
    [[noreturn]] void failNoValue() const;
    [[noreturn]] void failTooDeep(std::size_t at);

    std::string_view text_;
    std::size_t pos_ = 0;
    // Objects and arrays opened and not yet closed.
    std::size_t depth_ = 0;
    // Whether the container just opened has had an entry yet (nextKey / nextElement).
    bool first_ = false;
    std::string scratch_;
};

}  // namespace ocpp
