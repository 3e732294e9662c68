#pragma once
// A WebSocket URL taken apart: ws or wss, host (an IPv6 literal without its brackets), port (the
// scheme's default when none is given) and the resource with its query.

#include <cstdint>
#include <string>

namespace net {

struct WebSocketUrl {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string resource;
};

// Throws std::invalid_argument naming what is wrong: another scheme, no host, credentials, a
// port that is no number from 1 to 65535.
WebSocketUrl parseWebSocketUrl(const std::string& url);

}  // namespace net
