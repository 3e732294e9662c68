#pragma once
// The profiler the roots start on a non-productive device: it times every handler of the
// process's event loop and writes one line per interval to the profile log
// "<log directory>/<process>-profile.csv", a data log (see DataLogger) rotated by size:
//
//   Date;Time;RngTime;Handlers;BusySeconds;BusyShare;LongestMs
//   2026-12-30;17:44:05.123;120.004;5120;0.412;0.0069;12.503
//
// Handlers: the handlers the loop ran in the interval; BusySeconds: the steady-clock seconds
// they took together; BusyShare: that part of the interval; LongestMs: the longest of them.
// The interval runs on the loop's clock. One profiler per loop; it stops with its object.
//
// A recording, started and stopped on request, writes the same lines every
// RECORDING_INTERVAL_S to "<log directory>/<process>-<name>-recording.csv", rotated by size as
// the profile log is; one recording at a time (a new start ends the one running).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

class DataLogger;
class Loop;

class YappiProfiler {
  public:
    static constexpr double DEFAULT_INTERVAL_S = 60.0;
    static constexpr std::string_view HEADER =
        "Date;Time;RngTime;Handlers;BusySeconds;BusyShare;LongestMs";
    static constexpr std::uint64_t MAX_FILE_BYTES = 256 * 1024;
    static constexpr std::size_t BACKUP_FILES = 1;

    // `processName` names the file (reduced to letters, digits, '.', '-' and '_').
    YappiProfiler(Loop& loop, std::string_view processName, double interval = DEFAULT_INTERVAL_S);
    ~YappiProfiler();
    YappiProfiler(const YappiProfiler&) = delete;
    YappiProfiler& operator=(const YappiProfiler&) = delete;

    static constexpr double RECORDING_INTERVAL_S = 1.0;

    const std::filesystem::path& file() const;
    // Starts a recording of `name` (reduced like the process name; empty: "recording").
    void startRecording(std::string_view name);
    // Ends the running recording with its last line; nothing without one.
    void stopRecording();
    // The running recording's file; empty without one.
    std::optional<std::filesystem::path> recordingFile() const;

  private:
    struct State;
    const std::string processName_;
    std::unique_ptr<State> state_;
    std::unique_ptr<State> recording_;  // the running recording
};

}  // namespace framework
