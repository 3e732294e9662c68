#pragma once
// Reads JSON text value by value, straight into whatever the caller builds (no document tree).
//
// It accepts exactly what the JSON library's parser accepts (RFC 8259: UTF-8 checked, no
// comments, no trailing commas) and gives numbers the same kinds: an integer without a sign is
// unsigned, one with a minus sign signed, one that does not fit 64 bits or has a fraction or an
// exponent a decimal. Any fault is a JsonReader::SyntaxError naming the byte offset.
//
//   JsonReader reader(text);
//   reader.beginObject();
//   for (std::string_view key; reader.nextKey(key);) {
//       if (key == "id") id = reader.value(); else reader.skip();
//   }
//   reader.finish();
//
// A text or key view stays valid until the next call on the reader.

#include "ocpp/ocpp16/Value.hpp"

#include <cstddef>
#include <cstdint>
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
    Kind peek();
    // The JSON library's name of a kind: "null", "boolean", "number", "string", "object",
    // "array".
    static std::string_view kindName(Kind kind) noexcept;

    // Objects: beginObject, then nextKey until it returns false; after each key, read or skip
    // its value.
    void beginObject();
    bool nextKey(std::string_view& key);
    // Arrays: beginArray, then nextElement until it returns false, reading or skipping each.
    void beginArray();
    bool nextElement();

    // The next value, which must be a text.
    std::string_view text();
    // The next value as a record field holds it: scalars kept directly, maps and arrays as Json.
    Value value();
    // The next value as a Json value.
    Json json();
    // Passes over the next value, checking it all the same.
    void skip();
    // Passes over the next value and gives its text.
    std::string_view rawValue();
    // Nothing but whitespace may follow.
    void finish();

  private:
    struct Number {
        enum class Kind : std::uint8_t { Unsigned, Integer, Decimal } kind;
        std::uint64_t unsignedValue = 0;
        std::int64_t integerValue = 0;
        double decimal = 0;
    };

    void skipSpace() noexcept;
    char next();
    void expect(char c);
    void literal(std::string_view word);
    std::string_view readString();
    Number readNumber();
    void skipString();
    // After a value inside an object or array: its comma or its end.
    bool more(char close);
    [[noreturn]] void fail(std::string_view what) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    // Whether the container just opened has had an entry yet (nextKey / nextElement).
    bool first_ = false;
    std::string scratch_;
};

}  // namespace ocpp
