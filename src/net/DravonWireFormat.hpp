#pragma once
// How a DravonMessage travels in one WebSocket text frame:
//   {"messageType": "SetServiceState", "payload": {...}, "isResponse": false}
// A client names itself in the request target of the upgrade: "/<client id>".

#include "net/DravonMessage.hpp"

#include <string>
#include <string_view>

namespace net {

class DravonWireFormat {
  public:
    static std::string encode(const DravonMessage& message);
    // Throws std::invalid_argument for anything but such an object (a missing or non-text
    // type, a payload that is no object, unknown keys, invalid JSON).
    static DravonMessage decode(std::string_view text);

    // The request target under which `clientId` connects.
    static std::string targetOf(std::string_view clientId);
    // The client id named by a request target; empty when the target names none or a client id
    // holds characters other than letters, digits, "-", "_" and ".", or is longer than 64.
    static std::string clientIdOf(std::string_view target);
};

}  // namespace net
