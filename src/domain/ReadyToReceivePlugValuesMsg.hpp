#pragma once
// Router record: asks the plugs' charge controllers to publish their plug values.

#include "framework/messaging/Record.hpp"

namespace domain {

struct ReadyToReceivePlugValuesMsg {};
FW_RECORD(ReadyToReceivePlugValuesMsg, (), ());

}  // namespace domain
