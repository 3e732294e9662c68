#pragma once
// The process-wide logging state behind getLogger, initLogging and CentralLogUnit: the logger
// registry, the output files and the clock. Internal to the logging library.

#include "framework/logging/Logger.hpp"
#include "framework/logging/Logging.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace framework::detail {

// Log files hold id tags: a missing one is created readable by its owner alone before its first
// byte, and one left from before loses the rights of others. Nothing when it cannot be opened
// (the writer's own open reports that).
void prepareLogFile(const std::string& path);

class LogCore {
public:
    static LogCore& instance();

    std::shared_ptr<Logger> get(std::string_view name);
    std::vector<std::string> loggerNames() const;
    void setLevel(Logger& logger, LogLevel level);

    void init(LogSettings settings);
    void shutdown();
    void flushAll();
    void tickAll();

    std::chrono::system_clock::time_point wallNow() const;
    // Seconds on the logging clock's monotonic source (the steady clock without one).
    double monotonicNow() const;
    LogClock clock() const;
    // The data logger of `logger`, created on first use.
    DataLogger& dataLogger(Logger& logger);

    // Plain entry of `logger` to its file and the console.
    void emit(const Logger& logger, LogLevel level, std::string_view text,
              std::chrono::system_clock::time_point time);
    // One entry in every log file of the process and on the console, whatever the levels.
    void emitToAll(std::string_view text);

    // Entries of the logger `loggerName` go to "<fileName>.log" from now on.
    void assignFile(const std::string& loggerName, const std::string& fileName);
    void releaseFile(const std::string& loggerName, const std::string& fileName);
    // Empties "<fileName>.log" and removes its rotated copies; later entries go into the empty
    // file. The process log is never cleared this way.
    void clearFile(const std::string& fileName);
    // Entries of the logger `loggerName` go, with its name, to the process's outside log
    // "<process>-outside.log" instead of the process log.
    void assignOutsideFile(const std::string& loggerName);

    static std::string safeFileName(std::string_view name);

private:
    LogCore();
    std::shared_ptr<Logger> getLocked(std::string_view name);
    void recomputeLevelsLocked();
    LogLevel effectiveLevelLocked(const Logger& logger) const;
    std::shared_ptr<spdlog::sinks::sink> fileSinkLocked(const std::string& fileName);
    std::string outsideFileNameLocked() const;
    bool isOutsideSinkLocked(const spdlog::sinks::sink& sink) const;
    void bindLoggerLocked(Logger& logger);
    std::filesystem::path dataFileLocked(const Logger& logger) const;
    LogClock dataClockLocked() const;
    void writeLineLocked(spdlog::sinks::sink& sink, LogLevel level, std::string_view line,
                         std::chrono::system_clock::time_point time);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Logger>> loggers_;
    std::shared_ptr<Logger> root_;
    LogSettings settings_;
    bool initialized_ = false;
    std::shared_ptr<spdlog::sinks::sink> processSink_;
    std::shared_ptr<spdlog::sinks::sink> consoleSink_;
    // File name -> its sink; logger name -> its file name.
    std::map<std::string, std::shared_ptr<spdlog::sinks::sink>> fileSinks_;
    std::map<std::string, std::string> assignedFiles_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::string line_;
};

}  // namespace framework::detail
