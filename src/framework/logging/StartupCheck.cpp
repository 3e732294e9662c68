/*
 * Reports the outcome of a presence check as one info or warning entry.
 */
#include "framework/logging/StartupCheck.hpp"

#include "framework/logging/Logger.hpp"

#include <string>

namespace framework {

void finishCheckingInfo(bool present, std::string_view infoStr) {
    // Looked up on the first call; later calls reuse the pointer.
    static const auto logger = getLogger(std::string(HARDWARE_CHECK_LOGGER_NAME));
    if (present)
        logger->info(infoStr);
    else
        logger->warning(infoStr);
}

}  // namespace framework
