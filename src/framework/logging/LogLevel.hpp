#pragma once
// Log levels. The numeric values are the conventional ones (DEBUG 10 ... ERROR 40), so levels
// that travel between processes as numbers, or come from the configuration as numbers, compare
// as expected.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace framework {

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view logLevelName(LogLevel level);
// The level of a name ("DEBUG", "INFO", "WARNING" or "WARN", "ERROR"; case does not matter).
std::optional<LogLevel> parseLogLevel(std::string_view name);
// The level of a number; only the four values above are levels.
std::optional<LogLevel> logLevelFromInt(int value);
// A level from a configuration value: a level name or a level number; nullopt otherwise.
std::optional<LogLevel> logLevelFromJson(const nlohmann::ordered_json& value);

}  // namespace framework
