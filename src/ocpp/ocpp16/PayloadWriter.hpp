#pragma once
// Writes a record's payload as JSON text straight from its fields, byte for byte as
// toPayload().dump(-1, ' ', false, Json::error_handler_t::replace) would, without building the
// payload tree first.

#include "ocpp/ocpp16/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ocpp {

class PayloadWriter {
  public:
    explicit PayloadWriter(std::string& out) : out(out) {}
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;

    std::string& out;
    // A dynamic value in compact form, invalid UTF-8 replaced.
    void json(const Json& value);
    // A text as a JSON string: plain printable ASCII is copied as it is, anything else goes
    // through the JSON library's own escaping.
    void text(std::string_view text);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // An object key (field names of the record tables need no escaping) and its colon.
    void key(std::string_view name);

  private:
    std::optional<nlohmann::detail::serializer<Json>> serializer_;
};

}  // namespace ocpp
