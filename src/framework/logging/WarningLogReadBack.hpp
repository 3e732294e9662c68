#pragma once
// A bounded read-back of the device's warning log in the process that writes it: the latest
// entries (at most MAX_ENTRIES, each cut to MAX_ENTRY_BYTES), kept by a handler on the warning
// log's logger. Thread-safe.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace framework {

struct WarningLogReadBack {
    static constexpr std::size_t MAX_ENTRIES = 200;
    static constexpr std::size_t MAX_ENTRY_BYTES = 1024;
    // Starts keeping entries; idempotent.
    static void install();
};

// The kept entries, oldest first, each ending with a line feed.
std::vector<std::string> warningLogReadBack();

// The device's warning log file, which the process managing the warning log writes for all
// processes ("/var/log/charger/WarningLog.log" under the root).
std::filesystem::path warningLogFile();
// The end of `file`: its last `maxBytes` at most, from the start of a line; none when the file
// cannot be read.
std::optional<std::string> logFileTail(const std::filesystem::path& file,
                                       std::size_t maxBytes = WarningLogReadBack::MAX_ENTRIES *
                                                              WarningLogReadBack::MAX_ENTRY_BYTES);

}  // namespace framework
