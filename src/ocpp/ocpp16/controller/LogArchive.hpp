#pragma once
// The diagnostics archive: a zip of the charger's log files (regular files whose name holds
// ".log", rotated ones included), nothing else: no configuration, keys or certificates, and no
// file reached through a symbolic link. Blocking: run it on the worker pool.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ocpp {

class LogArchive {
  public:
    // Writes `outputDir`/`fileName` from the logs in `logDir` and gives its path. Throws
    // std::invalid_argument for a file name that is not a plain name, std::runtime_error when
    // the archive cannot be written.
    static std::string generateLogBackup(const std::filesystem::path& logDir,
                                         const std::filesystem::path& outputDir,
                                         const std::string& fileName);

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
