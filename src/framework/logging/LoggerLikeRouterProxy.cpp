/*
 * Passes entries with their text and level to SharedLogs::write under the stored log name, with
 * the threshold left at Debug.
 */
#include "framework/logging/LoggerLikeRouterProxy.hpp"

#include "framework/logging/SharedLogs.hpp"

namespace framework {

LoggerLikeRouterProxy::LoggerLikeRouterProxy(std::string logName)
    : LoggerLike(LogLevel::Debug), logName_(std::move(logName)) {}

void LoggerLikeRouterProxy::write(LogLevel level, std::string_view text) {
    SharedLogs::write(logName_, text, level);
}

}  // namespace framework
