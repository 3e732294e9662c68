#pragma once
// A connection could not be made: name resolution, TCP connect, TLS handshake (for example a
// server certificate that does not verify) or the time allowed for them.

#include <stdexcept>
#include <string>

namespace net {

class ConnectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace net
