#pragma once
// The logger of the messaging library ("Messaging").

#include "framework/logging/Logger.hpp"

namespace framework::detail {

Logger& messagingLog();

}  // namespace framework::detail
