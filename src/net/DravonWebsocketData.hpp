#pragma once
// Defaults of the control-hub link.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net {

struct DravonWebsocketData {
    // The hub of an all-in-one charger runs on the same device.
    static constexpr std::string_view DEFAULT_SERVER_IP = "127.0.0.1";
    static constexpr std::uint16_t DEFAULT_SERVER_PORT = 8760;
    // The secret of a charger whose configuration sets none ("ControlHub/Secret" has it as its
    // default): the dev charger runs with it; a deployed charger is given its own.
    static constexpr std::string_view DEFAULT_SECRET = "dravon-hub-default-secret";
    // Connections a hub holds at once: a cabinet's stacks and matrices and the consumers of
    // its charge boxes, with room to spare.
    static constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 48;
    // Seconds a credential is taken before and after the time it names (see DravonWireFormat).
    static constexpr double CREDENTIAL_WINDOW = 60.0;
    // Seconds a client's credential may be dated away from its own clock to follow the hub's:
    // a hub that names a time further off is not followed (a fake one would collect
    // credentials for the future).
    static constexpr double MAX_HUB_CLOCK_OFFSET = 300.0;
};

}  // namespace net
