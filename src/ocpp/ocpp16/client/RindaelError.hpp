#pragma once
// The central-system connection cannot carry a request: no connection, the connection was lost
// while the request waited, or the link is disrupted.

#include <stdexcept>
#include <string>

namespace ocpp {

class RindaelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ocpp
