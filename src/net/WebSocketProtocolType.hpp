#pragma once
// Builds the protocol instance of each connection: the reconnecting client factory's
// `protocol`. Settings put on the type reach every instance it builds.

#include "net/WebSocketClientProtocol.hpp"

#include <memory>

namespace net {

class WebSocketProtocolType {
  public:
    virtual ~WebSocketProtocolType() = default;
    virtual std::shared_ptr<WebSocketClientProtocol> buildProtocol() = 0;
};

}  // namespace net
