#pragma once
// How a DravonMessage travels in one WebSocket text frame:
//   {"messageType": "SetServiceState", "payload": {...}, "isResponse": false}
// A client names itself in the request target of the upgrade: "/<client id>", and proves it is
// one of the device's own with "Authorization: Bearer <ms>.<mac>": <ms> the time the credential
// was made, in whole Unix milliseconds, and <mac> the HMAC-SHA256 of "<client id>\n<ms>" under
// the hub's secret, in lower-case hex. The hub takes it within its time window, once.
//
// Non-finite numbers (an unbounded range's +inf upper bound) cross the link: encode writes
// them as 1e999 and -1e999 (plain JSON numbers that common JSON readers and strtod read back
// as infinities; NaN stays null), and decode reads these as well as the bare Infinity,
// -Infinity and NaN tokens.

#include "net/DravonMessage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

class DravonWireFormat {
  public:
    static std::string encode(const DravonMessage& message);
    // Throws std::invalid_argument for anything but such an object (a missing or non-text
    // type, a payload that is no object, unknown keys, invalid JSON).
    static DravonMessage decode(std::string_view text);

    // The JSON text of a value, non-finite numbers as above.
    static std::string dumpValue(const nlohmann::ordered_json& value);
    // Parses a JSON text with non-finite numbers as above; discarded when it is no JSON.
    static nlohmann::ordered_json parseValue(std::string_view text);

    // The request target under which `clientId` connects.
    static std::string targetOf(std::string_view clientId);
    // The client id named by a request target; empty when the target names none or a client id
    // holds characters other than letters, digits, "-", "_" and ".", or is longer than 64.
    static std::string clientIdOf(std::string_view target);

    // The value of the upgrade's Authorization header for `clientId` under `secret`, made at
    // `millis` (Unix milliseconds).
    static std::string authorizationOf(std::string_view secret, std::string_view clientId,
                                       std::int64_t millis);
    // The time (Unix milliseconds) `authorization` was made at, when it is such a value for
    // `clientId` under `secret` (its MAC compared in constant time); none otherwise.
    static std::optional<std::int64_t> authorizationTime(std::string_view authorization,
                                                         std::string_view secret,
                                                         std::string_view clientId);
};

}  // namespace net
