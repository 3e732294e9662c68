#pragma once
// Process-wide logging set-up: where entries go, and the clock they are stamped with.
//
//   initLogging({.dir = logDir, .processName = "AUXILIARY", .console = devMode,
//                .clock = {.wall = [&] { return loop.wallNow(); },
//                          .monotonic = [&] { return loop.monotonic(); },
//                          .callLater = [&](double s, std::function<void()> f) {
//                              loop.callLater(s, std::move(f)); }}});
//
// Files, all in `dir` (created when missing), each rotated by size:
//   <processName>.log   entries of every plain logger of the process
//   <file>.log          a log managed by a CentralLogUnit (e.g. the charge log)
//   <logger>.csv        a data logger (see DataLogger)
// Names are reduced to letters, digits, '.', '-' and '_' for the file names.
// Line format: "2026-12-18 17:44:05.123 INFO    CPC: text" (local time); in a managed log the
// logger name is left out. The console (stderr, coloured by level) shows every entry with its
// logger name.
//
// Before initLogging, and after shutdownLogging, WARNING and ERROR entries go to stderr and
// nothing is written to files. initLogging may be called again (tests); it must not run while
// other threads log.

#include "framework/logging/DataLogger.hpp"
#include "framework/logging/LogClock.hpp"
#include "framework/logging/LogLevel.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace framework {

struct LogSettings {
    // Empty: no files.
    std::filesystem::path dir = {};
    std::string processName = "charger";
    bool console = false;
    // Level of the root logger, which every logger without a level of its own follows.
    LogLevel level = LogLevel::Info;
    std::uint64_t maxFileBytes = 5 * 1024 * 1024;
    std::size_t backupFiles = 3;
    DataLoggerOptions data = {};
    LogClock clock = {};
};

void initLogging(LogSettings settings);
// Writes held data lines, closes every file and returns to the stderr-only state.
void shutdownLogging();
// Writes held data lines and flushes every file.
void flushLogs();
// Writes the held data lines that are due; for processes that give no LogClock::callLater.
void tickLogging();

}  // namespace framework
