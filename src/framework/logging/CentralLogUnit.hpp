#pragma once
// The process's central log unit. It owns the device logs this process writes
// (`managedLoggers`: log name -> file name, the file being "<file name>.log" in the log
// directory), writes the entries other processes forward for them, and applies the configured
// log levels.
//
//   CentralLogUnit unit({.managedLoggers = {{WARNING_LOGGER_NAME, WARNING_LOGGER_NAME},
//                                           {CHARGE_LOGGER_NAME, "WexmorEvents"}}});
//   router handler of LogEntryMsg:  unit.write(msg.targetLogger, msg.logEntry, level);
//   unit.applyInitialLevelConfigurations(config.getValue("System/LogManager/LogLevels"));

#include "framework/logging/LogLevel.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>

namespace framework {

struct CentralLogUnitOptions {
    std::map<std::string, std::string> managedLoggers = {};
};

class CentralLogUnit {
public:
    CentralLogUnit();
    explicit CentralLogUnit(CentralLogUnitOptions options);
    // The managed logs go back to the process log.
    ~CentralLogUnit();
    CentralLogUnit(const CentralLogUnit&) = delete;
    CentralLogUnit& operator=(const CentralLogUnit&) = delete;

    const std::map<std::string, std::string>& managedLoggers() const { return managed_; }
    bool manages(std::string_view logName) const;

    // Writes one entry of a managed log (subject to that log's level, and seen by its
    // handlers). Returns false, writing nothing, for a log this unit does not manage.
    bool write(std::string_view logName, std::string_view text, LogLevel level);

    // Sets logger levels from a map {logger name: level}, a level being a name ("DEBUG",
    // "INFO", "WARNING", "ERROR") or its number; "root" or "" names the root logger. A null value
    // changes nothing; entries that are not levels, and a value that is not a map, are reported
    // as errors and skipped.
    void applyInitialLevelConfigurations(const nlohmann::ordered_json& levels);

    // Writes `text` into every log file of the process (data logs excepted) and the console.
    void logToAll(std::string_view text);

    // Empties the managed logs (their files and rotated copies); the process log stays.
    void clearManagedLogs();

private:
    std::map<std::string, std::string> managed_;
};

}  // namespace framework
