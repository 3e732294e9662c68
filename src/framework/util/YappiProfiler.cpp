/*
 * Times the handlers of an event loop and turns the timings into lines of a CSV log. The observer
 * set on the loop passes each duration to the standing State and, while a recording runs, to a
 * second one, so both sum up independently. A State's delayed call writes its sums, clears them
 * and schedules the next call. The observer and the delayed calls hold bare pointers, so they must
 * be gone before the objects they point to.
 */
#include "framework/util/YappiProfiler.hpp"

#include "framework/async/HandlerObserver.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/DataLogger.hpp"
#include "framework/logging/LogDirectory.hpp"
#include "framework/util/Paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

namespace framework {

namespace {

// Replaces byte by byte, so "a/b c" becomes "a_b_c" and a name cannot add a directory to the log
// path. The length stays the same: the result is empty only for an empty name.
std::string safeName(std::string_view name) {
    std::string out;
    for (const char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'
                   ? c
                   : '_';
    return out;
}

// Both functions keep a reference to the loop, which must therefore outlive the log that uses
// them.
LogClock loopClock(Loop& l) {
    return LogClock{.wall = [&l] { return l.wallNow(); }, .monotonic = [&l] { return l.monotonic(); }};
}

DataLoggerOptions logOptions() {
    return DataLoggerOptions{.maxFileBytes = YappiProfiler::MAX_FILE_BYTES,
                             .backupFiles = YappiProfiler::BACKUP_FILES};
}

}  // namespace

// One log of the profiler: its file, its line every `interval` on the loop's clock, and what the
// handlers took since the last line.
struct YappiProfiler::State {
    // `log` is built from the member `file`, since `f` has been moved from by then; this relies on
    // `file` being declared before `log`.
    State(Loop& l, double i, std::filesystem::path f)
        : loop(l), interval(i), file(std::move(f)), log(file, loopClock(l), logOptions()), since(l.monotonic()) {
        log.setHeader(HEADER);
    }
    // The pending call captures `this` and must not fire after the State is gone.
    ~State() { next.cancel(); }

    Loop& loop;
    const double interval;
    const std::filesystem::path file;
    DataLogger log;
    DelayedCall next = {};
    double since;
    std::uint64_t handlers = 0;
    double busy = 0.0;
    double longest = 0.0;

    void record(double seconds) {
        ++handlers;
        busy += seconds;
        longest = std::max(longest, seconds);
    }
    void writeLine() {
        const double now = loop.monotonic();
        // The share uses the measured span, not `interval`, because a call can come late and
        // stopRecording() writes early: 0.3 s busy in 60 s gives 0.0050. A span of zero gives 0
        // instead of a division by zero.
        const double span = now - since;
        log.write(fmt::format("{};{:.3f};{:.4f};{:.3f}", handlers, busy,
                              span > 0 ? busy / span : 0.0, longest * 1000.0));
        since = now;
        handlers = 0;
        busy = 0.0;
        longest = 0.0;
    }
    void schedule() {
        next = loop.callLater(interval, [this] {
            writeLine();
            schedule();
        });
    }
};

YappiProfiler::YappiProfiler(Loop& loop, std::string_view processName, double interval)
    : processName_(safeName(processName).empty() ? std::string("process") : safeName(processName)),
      state_(std::make_unique<State>(
          loop, interval > 0 ? interval : DEFAULT_INTERVAL_S,
          Paths::resolveCreatingParents(fmt::format("{}/{}-profile.csv", LOG_DIRECTORY, processName_)))) {
    // The states outlive the observer and their pending calls: all go in the destructor.
    setHandlerObserver(loop, [this](double seconds) {
        state_->record(seconds);
        if (recording_) recording_->record(seconds);
    });
    state_->schedule();
}

YappiProfiler::~YappiProfiler() {
    // The observer goes first, as it reaches both States through `this`.
    setHandlerObserver(state_->loop, nullptr);
    recording_.reset();
    state_->next.cancel();
}

const std::filesystem::path& YappiProfiler::file() const {
    return state_->file;
}

void YappiProfiler::startRecording(std::string_view name) {
    // The old log is closed before the new one opens, which matters when both have the same name
    // and so the same file.
    stopRecording();
    std::string recordingName = safeName(name);
    if (recordingName.empty()) recordingName = "recording";
    recording_ = std::make_unique<State>(
        state_->loop, RECORDING_INTERVAL_S,
        Paths::resolveCreatingParents(
            fmt::format("{}/{}-{}-recording.csv", LOG_DIRECTORY, processName_, recordingName)));
    recording_->schedule();
}

void YappiProfiler::stopRecording() {
    if (!recording_) return;
    // Writes the part of an interval since the last line, which would otherwise be lost.
    recording_->writeLine();
    recording_.reset();
}

std::optional<std::filesystem::path> YappiProfiler::recordingFile() const {
    if (!recording_) return std::nullopt;
    return recording_->file;
}

}  // namespace framework
