/*
 * Hands each process-wide logging call straight to LogCore::instance() and keeps no state here;
 * the settings are passed on as an rvalue.
 */
#include "framework/logging/Logging.hpp"

#include "framework/logging/detail/LogCore.hpp"

namespace framework {

void initLogging(LogSettings settings) { detail::LogCore::instance().init(std::move(settings)); }

void shutdownLogging() { detail::LogCore::instance().shutdown(); }

void flushLogs() { detail::LogCore::instance().flushAll(); }

void tickLogging() { detail::LogCore::instance().tickAll(); }

}  // namespace framework
