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

std::string safeName(std::string_view name) {
    std::string out;
    for (const char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'
                   ? c
                   : '_';
    return out.empty() ? std::string("process") : out;
}

}  // namespace

struct YappiProfiler::State {
    State(Loop& l, double i, std::filesystem::path f)
        : loop(l),
          interval(i),
          file(std::move(f)),
          log(file,
              LogClock{.wall = [&l] { return l.wallNow(); },
                       .monotonic = [&l] { return l.monotonic(); }},
              DataLoggerOptions{.maxFileBytes = MAX_FILE_BYTES, .backupFiles = BACKUP_FILES}),
          since(l.monotonic()) {
        log.setHeader(HEADER);
    }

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
    : state_(std::make_unique<State>(
          loop, interval > 0 ? interval : DEFAULT_INTERVAL_S,
          Paths::resolveCreatingParents(
              fmt::format("{}/{}-profile.csv", LOG_DIRECTORY, safeName(processName))))) {
    // The state outlives the observer and the pending call: both go in the destructor.
    setHandlerObserver(loop, [state = state_.get()](double seconds) { state->record(seconds); });
    state_->schedule();
}

YappiProfiler::~YappiProfiler() {
    setHandlerObserver(state_->loop, nullptr);
    state_->next.cancel();
}

const std::filesystem::path& YappiProfiler::file() const {
    return state_->file;
}

}  // namespace framework
