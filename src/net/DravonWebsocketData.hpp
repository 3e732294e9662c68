#pragma once
// Defaults of the control-hub link.

#include <cstdint>
#include <string_view>

namespace net {

struct DravonWebsocketData {
    // The hub of an all-in-one charger runs on the same device.
    static constexpr std::string_view DEFAULT_SERVER_IP = "127.0.0.1";
    static constexpr std::uint16_t DEFAULT_SERVER_PORT = 8760;
};

}  // namespace net
