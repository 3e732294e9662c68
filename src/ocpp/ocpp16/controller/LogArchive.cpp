/*
 * Packs the regular files of a log folder whose names contain ".log" into one zip, whole or cut
 * down to the lines of a time period. For a bounded period each log first passes through
 * copyPeriod, which judges lines by their leading stamp and writes the kept ones to a temporary
 * copy beside the archive. libzip reads its sources only when the archive is closed, so those
 * copies must outlive zip_close and are removed right after it. Failures reach the caller as
 * exceptions, after the copies have been cleaned up.
 */
#include "ocpp/ocpp16/controller/LogArchive.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ocpp {

namespace {

// The archives and the copies they are built from hold the logs' lines: their folder and each
// of them are the owner's alone, whatever the process's umask.
constexpr mode_t kArchiveMode = 0600;
// The owner's execute bit is needed to reach files inside the folder; 0600 would lock out the
// owner too.
constexpr mode_t kArchiveFolderMode = 0700;

// The text belongs to the archive handle, so it is copied into a string here; call this before
// zip_discard.
std::string zipError(zip_t* archive) {
    const char* text = archive != nullptr ? zip_strerror(archive) : nullptr;
    return text != nullptr ? text : "unknown zip error";
}

// The time of a line's leading stamp "YYYY-MM-DD HH:MM:SS[.mmm]" (local time), in seconds since
// the epoch; the minute last seen is kept (a log's lines mostly share it).
class StampReader {
  public:
    std::optional<double> operator()(std::string_view line) {
        static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
        if (line.size() < kShape.size()) return std::nullopt;
        for (std::size_t i = 0; i < kShape.size(); ++i) {
            const bool digit = line[i] >= '0' && line[i] <= '9';
            // A 'd' in the shape accepts one digit; every other character must match itself.
            if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return std::nullopt;
        }
        // Does no checking of its own: it relies on the shape loop, or the digit tests below,
        // having passed. On "2024-05-01", number(5, 2) gives 0, then 0 * 10 + 5 = 5.
        const auto number = [&](std::size_t at, std::size_t digits) {
            int n = 0;
            for (std::size_t i = at; i < at + digits; ++i) n = n * 10 + (line[i] - '0');
            return n;
        };
        // The first 16 characters reach to the minute, as in "2024-05-01 12:34", so mktime runs
        // only when the minute changes.
        if (line.substr(0, 16) != minute_) {
            std::tm local{};
            // tm counts years from 1900 and months from 0: 2024 becomes 124 and May becomes 4.
            local.tm_year = number(0, 4) - 1900;
            local.tm_mon = number(5, 2) - 1;
            local.tm_mday = number(8, 2);
            local.tm_hour = number(11, 2);
            local.tm_min = number(14, 2);
            // Lets mktime work out whether summer time applies on that date; 0 would shift summer
            // stamps by an hour.
            local.tm_isdst = -1;
            minute_.assign(line.substr(0, 16));
            minuteStart_ = static_cast<double>(std::mktime(&local));
        }
        double seconds = minuteStart_ + number(17, 2);
        // ".789" adds 0.789; a fraction of fewer than three digits is ignored and the whole second
        // stands.
        if (line.size() >= 23 && line[19] == '.' && line[20] >= '0' && line[20] <= '9' &&
            line[21] >= '0' && line[21] <= '9' && line[22] >= '0' && line[22] <= '9')
            seconds += number(20, 3) / 1000.0;
        return seconds;
    }

  private:
    std::string minute_;
    double minuteStart_ = 0;
};

// Copies the lines of `log` within `period` to `copy`; false when there were none (then no copy
// is left).
bool copyPeriod(const std::filesystem::path& log, const std::filesystem::path& copy,
                const LogArchive::Period& period) {
    // st_mtime holds whole seconds, hence the extra one: a log written at 100.7 shows 100, and
    // with a period from 100.5 it must still be read (101 is not below 100.5).
    struct stat info {};
    // Written last before the period began: nothing in it.
    if (period.from && ::stat(log.c_str(), &info) == 0 &&
        static_cast<double>(info.st_mtime) + 1.0 < *period.from)
        return false;
    std::ifstream in(log, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + log.filename().string());
    // The copy holds the log's lines: created the owner's alone.
    if (const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kArchiveMode); fd >= 0) {
        // open's mode is reduced by the umask and ignored for an existing file; fchmod sets it
        // exactly, before any line is written.
        const bool restricted = ::fchmod(fd, kArchiveMode) == 0;
        ::close(fd);
        if (!restricted) throw std::runtime_error("cannot restrict a copy of " + log.filename().string());
    }
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write a copy of " + log.filename().string());
    StampReader stamp;
    // Carries the last stamp's verdict to the unstamped lines after it, so a multi-line message
    // stays whole. Unstamped lines before the first stamp are dropped.
    bool keep = false;
    bool any = false;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto at = stamp(line))
            keep = (!period.from || *at >= *period.from) && (!period.to || *at <= *period.to);
        if (!keep) continue;
        out << line << '\n';
        any = true;
    }
    // Closing flushes the buffer, so a full disk may show only here; the stream is tested
    // afterwards.
    out.close();
    if (!out) throw std::runtime_error("cannot write a copy of " + log.filename().string());
    if (!any) {
        std::error_code ec;
        std::filesystem::remove(copy, ec);
    }
    return any;
}

}  // namespace

void LogArchive::prepare() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

// Deletes every regular file directly in the folder, whatever its name, so it must not run while
// an archive there is being built or still needed. Links and subfolders stay; a folder that cannot
// be opened gives 0.
std::size_t LogArchive::removeLeftovers(const std::filesystem::path& outputDir) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(outputDir, ec)) {
        if (!std::filesystem::is_regular_file(entry.symlink_status())) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) ++removed;
    }
    return removed;
}

std::string LogArchive::generateLogBackup(const std::filesystem::path& logDir,
                                          const std::filesystem::path& outputDir,
                                          const std::string& fileName, const Period& period) {
    // A "/" could lead out of the output folder, and a NUL would cut the name short at c_str().
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos)
        throw std::invalid_argument("not a plain archive file name: '" + fileName + "'");
    std::filesystem::create_directories(outputDir);
    if (::chmod(outputDir.c_str(), kArchiveFolderMode) != 0)
        throw std::runtime_error("cannot restrict " + outputDir.string());
    const std::filesystem::path archivePath = outputDir / fileName;

    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logDir, ec)) {
        // symlink_status: a link is never followed out of the log directory.
        if (!std::filesystem::is_regular_file(entry.symlink_status())) continue;
        const std::string name = entry.path().filename().string();
        // Matches anywhere in the name, so a rotated "app.log.1" is taken too.
        if (name.find(".log") == std::string::npos) continue;
        logs.push_back(entry.path());
    }
    // Directory order is unspecified; sorting gives the archive's entries a stable order.
    std::sort(logs.begin(), logs.end());

    // Within a period: each log's lines of it, copied beside the archive until it is written.
    struct Entry {
        // The log's own name, even when the source is a temporary copy.
        std::string name;
        std::filesystem::path source;
    };
    std::vector<Entry> entries;
    std::vector<std::filesystem::path> copies;
    const auto removeCopies = [&copies] {
        std::error_code removeError;
        for (const auto& copy : copies) std::filesystem::remove(copy, removeError);
    };
    try {
        for (const auto& log : logs) {
            if (!period.bounded()) {
                entries.push_back({log.filename().string(), log});
                continue;
            }
            const auto copy =
                outputDir / ("." + fileName + "." + std::to_string(copies.size()) + ".period");
            // Recorded before the copy is made, so a throw halfway still gets it removed. The
            // list's size also numbers the copies: ".a.zip.0.period", then ".a.zip.1.period".
            copies.push_back(copy);
            if (copyPeriod(log, copy, period)) entries.push_back({log.filename().string(), copy});
        }
    } catch (...) {
        removeCopies();
        throw;
    }

    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        removeCopies();
        // Without a handle, the message has to be built from the error code, and copied before
        // zip_error_fini releases it.
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string text = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw std::runtime_error("cannot create " + archivePath.string() + ": " + text);
    }
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_file(archive, entry.source.c_str(), 0, -1);
        if (source == nullptr ||
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns the source only once zip_file_add succeeds; until then it must be
            // freed here.
            if (source != nullptr) zip_source_free(source);
            const std::string text = zipError(archive);
            zip_discard(archive);
            removeCopies();
            std::filesystem::remove(archivePath, ec);
            throw std::runtime_error("cannot add " + entry.name + ": " + text);
        }
    }
    // On success zip_close frees the handle; on failure the handle stays valid, so its error can
    // be read before it is discarded.
    const bool closed = zip_close(archive) == 0;
    removeCopies();
    if (!closed) {
        const std::string text = zipError(archive);
        zip_discard(archive);
        std::filesystem::remove(archivePath, ec);
        throw std::runtime_error("cannot write " + archivePath.string() + ": " + text);
    }
    // With no entries libzip creates no file, so ENOENT is let through to the existence check
    // below.
    if (::chmod(archivePath.c_str(), kArchiveMode) != 0 && errno != ENOENT) {
        std::filesystem::remove(archivePath, ec);
        throw std::runtime_error("cannot restrict " + archivePath.string());
    }
    // An archive of no files is not written by libzip: leave an empty one all the same.
    if (!std::filesystem::exists(archivePath)) {
        zip_t* empty = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (empty != nullptr) zip_discard(empty);
        throw std::runtime_error(period.bounded() ? "no log lines of the period in " + logDir.string()
                                                  : "no log files in " + logDir.string());
    }
    return archivePath.string();
}

}  // namespace ocpp
