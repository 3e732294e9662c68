/*
 * Converts log levels to and from names, numbers and configuration values. The JSON entry point
 * sends strings to the name parser and integers to the number lookup. Whatever matches no level
 * comes back as nullopt, so the caller chooses the fallback.
 */
#include "framework/logging/LogLevel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>

namespace framework {

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    // Reached only by a value cast into the enum from outside its four enumerators.
    return "LEVEL";
}

std::optional<LogLevel> parseLogLevel(std::string_view name) {
    std::string upper(name);
    // Taking unsigned char matters: std::toupper is undefined for negative values other than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "DEBUG") return LogLevel::Debug;
    if (upper == "INFO") return LogLevel::Info;
    if (upper == "WARNING" || upper == "WARN") return LogLevel::Warning;
    if (upper == "ERROR") return LogLevel::Error;
    return std::nullopt;
}

std::optional<LogLevel> logLevelFromInt(int value) {
    switch (value) {
        case 10:
            return LogLevel::Debug;
        case 20:
            return LogLevel::Info;
        case 30:
            return LogLevel::Warning;
        case 40:
            return LogLevel::Error;
        default:
            return std::nullopt;
    }
}

std::optional<LogLevel> logLevelFromJson(const nlohmann::ordered_json& value) {
    if (value.is_string()) return parseLogLevel(value.get_ref<const std::string&>());
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // Checked before narrowing to int: 4294967306 would otherwise wrap to 10 and pass as
        // Debug. A float such as 20.0 never gets here.
        if (number < 0 || number > 100) return std::nullopt;
        return logLevelFromInt(static_cast<int>(number));
    }
    return std::nullopt;
}

}  // namespace framework
