#include "framework/logging/CentralLogUnit.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/detail/LogCore.hpp"

#include <nlohmann/json.hpp>

namespace framework {
namespace {

const char kLoggerName[] = "CentralLogUnit";

}  // namespace

CentralLogUnit::CentralLogUnit() = default;

CentralLogUnit::CentralLogUnit(CentralLogUnitOptions options)
    : managed_(std::move(options.managedLoggers)) {
    auto& core = detail::LogCore::instance();
    for (const auto& [logName, fileName] : managed_) core.assignFile(logName, fileName);
}

CentralLogUnit::~CentralLogUnit() {
    auto& core = detail::LogCore::instance();
    for (const auto& [logName, fileName] : managed_) core.releaseFile(logName, fileName);
}

bool CentralLogUnit::manages(std::string_view logName) const {
    return managed_.find(std::string(logName)) != managed_.end();
}

bool CentralLogUnit::write(std::string_view logName, std::string_view text, LogLevel level) {
    if (!manages(logName)) return false;
    getLogger(logName)->log(level, text);
    return true;
}

void CentralLogUnit::applyInitialLevelConfigurations(const nlohmann::ordered_json& levels) {
    if (levels.is_null()) return;
    if (!levels.is_object()) {
        getLogger(kLoggerName)->error("Log level configuration is not a map: %r", levels);
        return;
    }
    for (const auto& [name, value] : levels.items()) {
        const auto level = logLevelFromJson(value);
        if (!level) {
            getLogger(kLoggerName)->error("Invalid log level %r for logger %s", value, name);
            continue;
        }
        getLogger(name == "root" ? std::string_view() : std::string_view(name))->setLevel(*level);
    }
}

void CentralLogUnit::logToAll(std::string_view text) { detail::LogCore::instance().emitToAll(text); }

void CentralLogUnit::clearManagedLogs() {
    if (managed_.empty()) return;
    auto& core = detail::LogCore::instance();
    std::string names;
    for (const auto& [logName, fileName] : managed_) {
        core.clearFile(fileName);
        names += (names.empty() ? "" : ", ") + logName;
    }
    getLogger(kLoggerName)->info("Logs cleared: %s", names);
}

}  // namespace framework
