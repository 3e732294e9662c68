#pragma once
// fmt-style convenience on top of the printf-style loggers, for framework code that builds its
// texts with fmt: formats only when the level is enabled.
//
//   logInfo(*logger, "Started process {} (pid {})", name, pid);

#include "framework/logging/LoggerLike.hpp"

#include <fmt/format.h>

#include <utility>

namespace framework {

template <class... A>
void logFmt(LoggerLike& logger, LogLevel level, fmt::format_string<A...> format, A&&... args) {
    if (!logger.isEnabledFor(level)) return;
    logger.log(level, std::string_view(fmt::format(format, std::forward<A>(args)...)));
}
template <class... A>
void logDebug(LoggerLike& l, fmt::format_string<A...> f, A&&... a) {
    logFmt(l, LogLevel::Debug, f, std::forward<A>(a)...);
}
template <class... A>
void logInfo(LoggerLike& l, fmt::format_string<A...> f, A&&... a) {
    logFmt(l, LogLevel::Info, f, std::forward<A>(a)...);
}
template <class... A>
void logWarning(LoggerLike& l, fmt::format_string<A...> f, A&&... a) {
    logFmt(l, LogLevel::Warning, f, std::forward<A>(a)...);
}
template <class... A>
void logError(LoggerLike& l, fmt::format_string<A...> f, A&&... a) {
    logFmt(l, LogLevel::Error, f, std::forward<A>(a)...);
}

}  // namespace framework
