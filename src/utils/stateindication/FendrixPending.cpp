// The back-end this build does not drive yet: its set-up reports it and installs nothing, so the
// lights stay dark and every other part of the charger runs on.

#include "utils/stateindication/Fendrix.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"

namespace utils {

namespace {

void reportMissing(framework::Logger& logger, std::string_view what) {
    const std::string message =
        "StateIndication: " + std::string(what) + " are not supported by this build; no status lights";
    logger.error(message);
    framework::logToWarnings(message);
}

}  // namespace

boost::asio::awaitable<void> Fendrix::_setupDriversCANopen() {
    reportMissing(*_logger, "CANopen status-light boards");
    co_return;
}

}  // namespace utils
