#pragma once
// Writes a record as JSON text straight from its fields, without building a tree first. Two
// styles, byte for byte:
//   Wire:   the payload of OCPP-J frames, as Json::dump(-1, ' ', false, replace) writes it;
//   Stored: the stored files' text, as framework::jsonDump (Python's json.dumps) writes it.

#include "ocpp/ocpp16/FieldSpec.hpp"
#include "ocpp/ocpp16/PlainText.hpp"
#include "ocpp/ocpp16/Value.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ocpp {

class PayloadWriter {
  public:
    enum class Style : std::uint8_t { Wire, Stored };

    explicit PayloadWriter(std::string& out, Style style = Style::Wire) : out(out), style_(style) {}
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;

    std::string& out;
    // A dynamic value: Wire in compact form with invalid UTF-8 replaced, Stored as jsonDump.
    void json(const Json& value);
    // A text as a JSON string: plain printable ASCII is copied as it is, anything else goes
    // through the style's own escaping.
    void text(std::string_view text) {
        const char* const end = text.data() + text.size();
        if (detail::plainTextEnd(text.data(), end) != end) {
            escapedText(text);
            return;
        }
        const std::size_t at = out.size();
        out.append(text.size() + 2, '"');
        if (!text.empty()) std::memcpy(out.data() + at + 1, text.data(), text.size());
    }
    void null() { out += "null"; }
    void boolean(bool value) { out += value ? "true" : "false"; }
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // An object key and its colon.
    void key(std::string_view name);
    // The key of a field of a record table (its name needs no escaping).
    void fieldKey(const FieldSpec& field) {
        out += field.quotedKey;
        if (style_ == Style::Stored) out += ' ';
    }
    // Between the entries of an object or array.
    void separator() {
        if (style_ == Style::Wire) {
            out += ',';
        } else {
            out += ", ";
        }
    }

  private:
    // A text that is not plain printable ASCII, through the style's own escaping.
    void escapedText(std::string_view text);

    Style style_;
    std::optional<nlohmann::detail::serializer<Json>> serializer_;
};

}  // namespace ocpp
