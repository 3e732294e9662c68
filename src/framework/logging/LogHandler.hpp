#pragma once
// A logging handler: receives every entry a logger writes (and, for a plain logger, every entry
// of its descendants), after the level check. Handlers are called on the writing thread, after
// the entry was stored; an exception from a handler is reported on the console and dropped.

#include "framework/logging/LogLevel.hpp"

#include <chrono>
#include <string_view>

namespace framework {

struct LogRecord {
    std::string_view loggerName;
    LogLevel level = LogLevel::Info;
    std::string_view text;
    std::chrono::system_clock::time_point time;
};

class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void handle(const LogRecord& record) = 0;
};

}  // namespace framework
