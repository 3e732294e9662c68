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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

    const std::filesystem::path& file() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace framework
