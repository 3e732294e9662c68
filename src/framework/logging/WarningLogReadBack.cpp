/*
 * Keeps the newest warning log entries in memory through a handler on that log's logger, and
 * separately reads the end of a log file from disk. One mutex guards the handler's installation,
 * another its entries. Reading back before installation gives an empty list.
 */
#include "framework/logging/WarningLogReadBack.hpp"

#include "framework/logging/LogDirectory.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/Paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

namespace framework {

namespace {

struct ReadBackHandler : LogHandler {
    void handle(const LogRecord& record) override {
        // The cut comes before the line feed, so a kept entry has at most 1025 bytes.
        std::string line(record.text.substr(0, WarningLogReadBack::MAX_ENTRY_BYTES));
        line += '\n';
        std::lock_guard lock(mutex);
        entries.push_back(std::move(line));
        // One entry is added per call, so dropping one restores the limit: the 201st pushes out
        // the first.
        if (entries.size() > WarningLogReadBack::MAX_ENTRIES) entries.pop_front();
    }
    std::mutex mutex;
    std::deque<std::string> entries;
};

std::shared_ptr<ReadBackHandler>& handler() {
    static std::shared_ptr<ReadBackHandler> h;
    return h;
}

std::mutex& installMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void WarningLogReadBack::install() {
    std::lock_guard lock(installMutex());
    // A second handler on the same logger would record entries that nobody reads back.
    if (handler()) return;
    handler() = std::make_shared<ReadBackHandler>();
    getLogger(WARNING_LOGGER_NAME)->addHandler(handler());
}

std::vector<std::string> warningLogReadBack() {
    std::shared_ptr<ReadBackHandler> h;
    {
        // Only the pointer is copied under this mutex; the entries are copied under the handler's
        // own.
        std::lock_guard lock(installMutex());
        h = handler();
    }
    if (!h) return {};
    std::lock_guard lock(h->mutex);
    return {h->entries.begin(), h->entries.end()};
}

std::filesystem::path warningLogFile() {
    return Paths::resolve(fmt::format("{}/{}.log", LOG_DIRECTORY, WARNING_LOGGER_NAME));
}

std::optional<std::string> logFileTail(const std::filesystem::path& file, std::size_t maxBytes) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // Opened at the end, so the position is the size; a failed query gives -1, which counts as 0.
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    // With 300 bytes and a limit of 100, reading starts at 200; a file within the limit is read
    // whole.
    const std::size_t from = size > maxBytes ? size - maxBytes : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(size - from, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps what was really read, should the file have shrunk since its size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Cut in the middle of a line: from the next one.
    if (from > 0) {
        // Without a line feed in the part read, the result is an empty text, not nullopt.
        const auto end = text.find('\n');
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    return text;
}

}  // namespace framework
