#pragma once
// A message to a control-hub client could not be handed over (the client is not connected, or
// its connection failed while the message was written).

#include <stdexcept>
#include <string>

namespace net {

class DravonSendError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace net
