#pragma once
// A data log: one ";"-separated line per record in a file of its own, under a header line that
// stands once at the top of each file.
//
// Each line starts with three cells the data logger writes itself, then the record's text:
//   Date     local wall-clock date          2026-12-18
//   Time     local wall-clock time, ms      17:44:05.123
//   RngTime  running seconds of the process clock (LogClock::monotonic), 3 decimals   1234.567
// e.g. "2026-12-18;17:44:05.123;1234.567;True;400.0;5.0". Line breaks inside a record's text
// become blanks, so a record stays one line.
//
// Header: written when a file is started. Reopening a file whose top already holds the same
// header appends to it; a file that starts with anything else is moved aside (as a backup) and a
// new file is started, so a file never carries two headers or lines under a foreign header. A
// new header set later takes effect the same way with the next line.
//
// Files rotate by size: "X.csv" becomes "X.1.csv" (older backups shift up, the oldest beyond
// `backupFiles` is removed), and the new file starts with the header again.
//
// Hold-back buffering: between startBuffering() and stopBuffering() / interruptBuffering(), lines
// are kept in memory and written together, which spares the flash during long steady phases.
// Held lines are written, in order and nothing dropped, when:
//   - `maxHeldLines` lines (or `maxHeldBytes`) are held,
//   - the oldest held line is `maxHoldSeconds` old: checked on every write and on tick(), and
//     by a call scheduled with LogClock::callLater when one is given,
//   - buffering stops or is interrupted (both end buffering), flush() is called, the header
//     changes, or the data logger is destroyed.
// A held line keeps the time stamps of the moment it was handed over.
//
// Thread-safe; no thread or timer of its own.

#include "framework/logging/LogClock.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace framework {

struct DataLoggerOptions {
    std::uint64_t maxFileBytes = 2 * 1024 * 1024;
    std::size_t backupFiles = 3;
    std::size_t maxHeldLines = 128;
    std::size_t maxHeldBytes = 64 * 1024;
    double maxHoldSeconds = 60.0;
};

class DataLogger {
public:
    // An empty `file` writes nowhere (lines are dropped) until reconfigure() names one.
    explicit DataLogger(std::filesystem::path file, LogClock clock = {},
                        DataLoggerOptions options = {});
    // Writes the held lines.
    ~DataLogger();
    DataLogger(const DataLogger&) = delete;
    DataLogger& operator=(const DataLogger&) = delete;

    void setHeader(std::string_view header);
    std::string header() const;

    // Stores one record: its three leading cells and `text`.
    void write(std::string_view text);

    bool isBuffering() const;
    void startBuffering();
    // Both end buffering and write the held lines.
    void stopBuffering();
    void interruptBuffering();

    // Writes the held lines now.
    void flush();
    // Writes the held lines if the oldest is due (maxHoldSeconds).
    void tick();
    std::size_t heldLines() const;

    std::filesystem::path file() const;
    // Moves to another file, clock and options; held lines go to the old file first.
    void reconfigure(std::filesystem::path file, LogClock clock, DataLoggerOptions options);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace framework
