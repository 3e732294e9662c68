/*
 * Looks up the "Messaging" logger on first use and keeps it for later calls.
 */
#include "framework/messaging/detail/MessagingLog.hpp"

namespace framework::detail {

Logger& messagingLog() {
    static const std::shared_ptr<Logger> logger = getLogger("Messaging");
    return *logger;
}

}  // namespace framework::detail
