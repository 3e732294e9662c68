#pragma once
// The diagnostics archive: a zip of the charger's log files (regular files whose name holds
// ".log", rotated ones included), nothing else: no configuration, keys or certificates, and no
// file reached through a symbolic link. Blocking: run it off the loop.
//
// A period keeps of each log the lines stamped within it ("2026-12-18 17:44:05.123 ...", local
// time; a line without a stamp goes with the line before it); a log with none is left out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ocpp {

// The period of the logs: seconds since the epoch, both ends within; an end left open bounds
// nothing.
struct LogPeriod {
    std::optional<double> from = {};
    std::optional<double> to = {};
    bool bounded() const { return from.has_value() || to.has_value(); }
};

class LogArchive {
  public:
    using Period = LogPeriod;

    // Writes `outputDir`/`fileName` from the logs in `logDir` (their lines of `period`) and
    // gives its path. Throws std::invalid_argument for a file name that is not a plain name,
    // std::runtime_error when the archive cannot be written.
    static std::string generateLogBackup(const std::filesystem::path& logDir,
                                         const std::filesystem::path& outputDir,
                                         const std::string& fileName, const Period& period = {});

    // libzip draws its temporary file names from libcrypto, whose one-time set-up leaves state
    // with the thread that runs it: call this on a long-lived thread (the loop's) before the
    // first archive is written on a worker (not at start: the set-up maps some 2 MB of the
    // library into the process).
    static void prepare();

    // Removes what an earlier run left in `outputDir` (archives of an upload or download that a
    // stop cut off, and their temporary files): every regular file there, for the process start,
    // before any archive is built. Gives the number removed.
    static std::size_t removeLeftovers(const std::filesystem::path& outputDir);
};

}  // namespace ocpp
