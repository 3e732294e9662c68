/*
 * Keeps the registry of loggers, decides which file each one writes to, and composes and writes
 * the lines. Settings and file assignments are turned into sinks when a logger is bound, which
 * happens at its creation and again whenever either changes; writing then just uses the bound
 * sink. One non-recursive mutex guards this state: methods ending in Locked expect it to be held,
 * and public ones that take it must not be called from under it.
 */
#include "framework/logging/detail/LogCore.hpp"

#include "framework/logging/DataLogger.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/detail/LogTime.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace framework::detail {
namespace {

spdlog::level::level_enum spdlogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warning:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators.
    return spdlog::level::info;
}

void appendLevel(std::string& out, LogLevel level) {
    const std::string_view name = logLevelName(level);
    out += name;
    // Pads to 8 columns so that the texts line up: a 4-letter name gets 4 blanks, one of 8 or more
    // letters gets 1.
    out.append(name.size() < 8 ? 8 - name.size() : 1, ' ');
}

// The fresh file of every rotation too.
spdlog::file_event_handlers ownerOnlyFiles() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) { prepareLogFile(name); };
    return handlers;
}

std::shared_ptr<spdlog::sinks::sink> makeRotatingSink(const std::filesystem::path& file,
                                                      std::uint64_t maxBytes,
                                                      std::size_t backups) {
    // The sink's constructor opens the file and throws when it cannot. The null returned then
    // means "no sink" to the callers, so logging goes on without this file.
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), static_cast<std::size_t>(std::max<std::uint64_t>(maxBytes, 1024)),
            backups, false, ownerOnlyFiles());
        // Lines arrive with time, level and name already in them, so the sink adds only the line
        // end.
        sink->set_pattern("%v");
        return sink;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "logging: cannot open %s: %s\n", file.c_str(), e.what());
        return nullptr;
    }
}

// Marks, in the file assignments, the process's outside log.
const std::string kOutsideFile("\x01outside");

}  // namespace

void prepareLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, SECRET_FILE_MODE);
    if (fd < 0) return;
    struct stat st {};
    // The mode given to open applies only to a file it creates, so an existing one is narrowed
    // here: 0644 & 0700 leaves 0600.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

LogCore& LogCore::instance() {
    // Never destroyed: loggers stay usable from other objects' destructors at exit. Held data
    // lines are written at exit.
    static LogCore* const core = [] {
        auto* created = new LogCore();
        std::atexit([] { LogCore::instance().flushAll(); });
        return created;
    }();
    return *core;
}

// The root has the empty name and ends every parent chain. It has a level of its own, so the
// search for an effective level finds one there at the latest.
LogCore::LogCore() {
    root_ = std::make_shared<Logger>(Logger::Key{}, std::string(), nullptr, settings_.level);
    root_->ownLevel_ = static_cast<int>(settings_.level);
    loggers_.emplace(std::string(), root_);
}

std::shared_ptr<Logger> LogCore::get(std::string_view name) {
    std::lock_guard lock(mutex_);
    return getLocked(name);
}

// Creates missing ancestors first: "a.b.c" makes "a", then "a.b", then itself. The empty name
// finds the root, which also ends the recursion for a name such as ".x".
std::shared_ptr<Logger> LogCore::getLocked(std::string_view name) {
    const std::string key(name);
    if (auto it = loggers_.find(key); it != loggers_.end()) return it->second;
    const auto dot = name.rfind('.');
    std::shared_ptr<Logger> parent = dot == std::string_view::npos ? root_
                                                                   : getLocked(name.substr(0, dot));
    auto logger = std::make_shared<Logger>(Logger::Key{}, key, parent, parent->threshold());
    loggers_.emplace(key, logger);
    // The name may have been assigned a file before, so a new logger is bound at once.
    bindLoggerLocked(*logger);
    return logger;
}

std::vector<std::string> LogCore::loggerNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(loggers_.size());
    for (const auto& [name, logger] : loggers_) {
        if (!name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void LogCore::setLevel(Logger& logger, LogLevel level) {
    std::lock_guard lock(mutex_);
    logger.ownLevel_ = static_cast<int>(level);
    // Descendants without a level of their own inherit this one, so their thresholds must follow.
    recomputeLevelsLocked();
}

// An own level of 0 means none is set, and the nearest ancestor with one decides. With "a" at
// Warning and nothing set on "a.b", the latter gets Warning.
LogLevel LogCore::effectiveLevelLocked(const Logger& logger) const {
    for (const Logger* current = &logger; current != nullptr; current = current->parent_.get()) {
        const int own = current->ownLevel_.load(std::memory_order_relaxed);
        if (own != 0) return static_cast<LogLevel>(own);
    }
    return LogLevel::Info;
}

void LogCore::recomputeLevelsLocked() {
    for (auto& [name, logger] : loggers_) logger->setThreshold(effectiveLevelLocked(*logger));
}

// May be called again to change the settings. The process sink must exist before the loggers are
// bound, because a file assigned under the process's own name resolves to it.
void LogCore::init(LogSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    initialized_ = true;
    fileSinks_.clear();
    processSink_.reset();
    consoleSink_.reset();
    if (!settings_.dir.empty()) {
        processSink_ = makeRotatingSink(settings_.dir / (safeFileName(settings_.processName) + ".log"),
                                        settings_.maxFileBytes, settings_.backupFiles);
    }
    if (settings_.console) {
        consoleSink_ = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        consoleSink_->set_pattern("%^%v%$");
    }
    for (auto& [name, logger] : loggers_) bindLoggerLocked(*logger);
    // Replaces a level set on the root earlier; the other loggers keep their own.
    root_->ownLevel_ = static_cast<int>(settings_.level);
    recomputeLevelsLocked();
}

void LogCore::shutdown() {
    std::lock_guard lock(mutex_);
    // Held data lines are flushed first, while the data loggers still have their file; the binding
    // below hands them an empty path.
    for (auto& [name, logger] : loggers_) {
        if (auto* data = logger->data_.load()) data->flush();
    }
    settings_.dir.clear();
    settings_.console = false;
    settings_.clock = {};
    initialized_ = false;
    // With initialized_ false, binding gives each logger a null sink and so lets go of the files.
    // The assignments stay, and a later init applies them again.
    for (auto& [name, logger] : loggers_) bindLoggerLocked(*logger);
    fileSinks_.clear();
    processSink_.reset();
    consoleSink_.reset();
}

void LogCore::flushAll() {
    std::lock_guard lock(mutex_);
    for (auto& [name, logger] : loggers_) {
        if (auto* data = logger->data_.load()) data->flush();
    }
    if (processSink_) processSink_->flush();
    for (auto& [name, sink] : fileSinks_) {
        if (sink) sink->flush();
    }
}

void LogCore::tickAll() {
    std::lock_guard lock(mutex_);
    for (auto& [name, logger] : loggers_) {
        if (auto* data = logger->data_.load()) data->tick();
    }
}

std::chrono::system_clock::time_point LogCore::wallNow() const {
    return settings_.clock.wall ? settings_.clock.wall() : std::chrono::system_clock::now();
}

double LogCore::monotonicNow() const {
    if (settings_.clock.monotonic) return settings_.clock.monotonic();
    // Without a clock of its own this counts from the creation of the LogCore, not from boot.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

LogClock LogCore::clock() const {
    std::lock_guard lock(mutex_);
    return settings_.clock;
}

// The reference stays usable because loggers are never removed from the registry.
DataLogger& LogCore::dataLogger(Logger& logger) {
    std::lock_guard lock(mutex_);
    if (!logger.dataOwner_) {
        logger.dataOwner_ = std::make_unique<DataLogger>(dataFileLocked(logger), dataClockLocked(),
                                                         settings_.data);
        // Stored only after construction, with release order, so a thread that loads the pointer
        // with acquire order sees a finished object.
        logger.data_.store(logger.dataOwner_.get(), std::memory_order_release);
    }
    return *logger.dataOwner_;
}

std::filesystem::path LogCore::dataFileLocked(const Logger& logger) const {
    // An empty path stands for "no file".
    if (!initialized_ || settings_.dir.empty()) return {};
    return settings_.dir / (safeFileName(logger.name()) + ".csv");
}

LogClock LogCore::dataClockLocked() const { return settings_.clock; }

// Must run after every change to the settings or to this logger's assignment. A null sink is not
// an error: emit then uses the process log.
void LogCore::bindLoggerLocked(Logger& logger) {
    const auto assigned = assignedFiles_.find(logger.name());
    // The outside log is stored as a marker and its name worked out here, so it follows a process
    // name changed by init.
    const bool outside = assigned != assignedFiles_.end() && assigned->second == kOutsideFile;
    if (assigned == assignedFiles_.end())
        logger.fileSink_ = nullptr;
    else
        logger.fileSink_ = fileSinkLocked(outside ? outsideFileNameLocked() : assigned->second);
    if (logger.dataOwner_) {
        logger.dataOwner_->reconfigure(dataFileLocked(logger), dataClockLocked(), settings_.data);
    }
}

std::shared_ptr<spdlog::sinks::sink> LogCore::fileSinkLocked(const std::string& fileName) {
    if (!initialized_ || settings_.dir.empty()) return nullptr;
    const std::string safe = safeFileName(fileName);
    // Two sinks must never rotate the same file.
    if (safe == safeFileName(settings_.processName)) return processSink_;
    // Keyed by the cleaned name, so loggers assigned to the same file share one sink. A failed
    // open leaves a null entry, which is tried again at the next binding; until then the logger's
    // entries go to the process log.
    auto& sink = fileSinks_[safe];
    if (!sink) {
        sink = makeRotatingSink(settings_.dir / (safe + ".log"), settings_.maxFileBytes,
                                settings_.backupFiles);
    }
    return sink;
}

void LogCore::assignFile(const std::string& loggerName, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    assignedFiles_[loggerName] = fileName;
    // Creates the logger if it does not exist yet.
    bindLoggerLocked(*getLocked(loggerName));
}

std::string LogCore::outsideFileNameLocked() const {
    return settings_.processName + "-outside";
}

bool LogCore::isOutsideSinkLocked(const spdlog::sinks::sink& sink) const {
    const auto it = fileSinks_.find(safeFileName(outsideFileNameLocked()));
    return it != fileSinks_.end() && it->second.get() == &sink;
}

void LogCore::assignOutsideFile(const std::string& loggerName) {
    std::lock_guard lock(mutex_);
    assignedFiles_[loggerName] = kOutsideFile;
    bindLoggerLocked(*getLocked(loggerName));
}

void LogCore::releaseFile(const std::string& loggerName, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    const auto it = assignedFiles_.find(loggerName);
    // Releases only the assignment that was named: if the logger has since been given another
    // file, that one stays.
    if (it == assignedFiles_.end() || it->second != fileName) return;
    assignedFiles_.erase(it);
    if (auto logger = loggers_.find(loggerName); logger != loggers_.end()) {
        bindLoggerLocked(*logger->second);
    }
}

void LogCore::clearFile(const std::string& fileName) {
    std::lock_guard lock(mutex_);
    if (!initialized_ || settings_.dir.empty()) return;
    const std::string safe = safeFileName(fileName);
    if (safe == safeFileName(settings_.processName)) return;
    // Still needed after the map entry is gone, to find the loggers holding this sink. Without a
    // new binding they would go on writing into the removed file.
    std::shared_ptr<spdlog::sinks::sink> old;
    if (const auto it = fileSinks_.find(safe); it != fileSinks_.end()) {
        old = it->second;
        if (old) old->flush();
        fileSinks_.erase(it);
    }
    // The rotation's copies: "<file>.1.log" and on.
    std::error_code ec;
    // The error code overload keeps a missing file from throwing.
    std::filesystem::remove(settings_.dir / (safe + ".log"), ec);
    for (std::size_t i = 1; i <= settings_.backupFiles; ++i)
        std::filesystem::remove(settings_.dir / (safe + "." + std::to_string(i) + ".log"), ec);
    // The loggers of the file write into a new one.
    if (old)
        for (auto& [name, logger] : loggers_)
            if (logger->fileSink_ == old) bindLoggerLocked(*logger);
}

void LogCore::writeLineLocked(spdlog::sinks::sink& sink, LogLevel level, std::string_view line,
                              std::chrono::system_clock::time_point time) {
    try {
        spdlog::details::log_msg message(time, spdlog::source_loc{}, spdlog::string_view_t{},
                                         spdlogLevel(level),
                                         spdlog::string_view_t(line.data(), line.size()));
        sink.log(message);
        // Flushed after each line, so a crash loses no entry already handed over.
        sink.flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "logging: writing failed: %s\n", e.what());
    }
}

// Writes to the logger's own file, or else to the process log, and to the console if there is one.
// Before init and after shutdown only warnings and errors come out, on stderr.
void LogCore::emit(const Logger& logger, LogLevel level, std::string_view text,
                   std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mutex_);
    const bool managed = logger.fileSink_ != nullptr;
    spdlog::sinks::sink* file = managed ? logger.fileSink_.get() : processSink_.get();
    const bool fallback = !initialized_ && level >= LogLevel::Warning;
    if (file == nullptr && !consoleSink_ && !fallback) return;

    // The buffer is shared by all entries to save allocations, which is possible only because the
    // mutex is held until the line is written.
    line_.clear();
    appendWallTime(line_, time, ' ');
    line_ += ' ';
    appendLevel(line_, level);
    const std::size_t nameAt = line_.size();
    line_ += logger.name();
    line_ += ": ";
    const std::size_t textAt = line_.size();
    line_ += text;

    if (fallback) {
        std::fprintf(stderr, "%s\n", line_.c_str());
        return;
    }
    // The console comes first because it needs the logger name, which the next step may cut out of
    // the same buffer.
    if (consoleSink_) writeLineLocked(*consoleSink_, level, line_, time);
    if (file != nullptr) {
        // The outside log keeps the names: its lines come from many loggers.
        if (managed && !isOutsideSinkLocked(*file)) line_.erase(nameAt, textAt - nameAt);
        writeLineLocked(*file, level, line_, time);
    }
}

// Passes by loggers and their thresholds and goes straight to the sinks, so the line carries a
// level but no logger name.
void LogCore::emitToAll(std::string_view text) {
    const auto time = wallNow();
    std::lock_guard lock(mutex_);
    line_.clear();
    appendWallTime(line_, time, ' ');
    line_ += ' ';
    appendLevel(line_, LogLevel::Warning);
    line_ += text;
    if (!initialized_) {
        std::fprintf(stderr, "%s\n", line_.c_str());
        return;
    }
    if (consoleSink_) writeLineLocked(*consoleSink_, LogLevel::Warning, line_, time);
    if (processSink_) writeLineLocked(*processSink_, LogLevel::Warning, line_, time);
    for (auto& [name, sink] : fileSinks_) {
        if (sink && sink != processSink_) writeLineLocked(*sink, LogLevel::Warning, line_, time);
    }
}

// Turns a name into a single path component: "a/b c" becomes "a_b_c". Names that differ only in
// replaced characters therefore end up in the same file.
std::string LogCore::safeFileName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    // These names would mean no file or a directory; ".." becomes "_..".
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    return safe;
}

}  // namespace framework::detail
