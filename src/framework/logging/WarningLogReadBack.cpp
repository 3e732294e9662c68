#include "framework/logging/WarningLogReadBack.hpp"

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace framework {

namespace {

struct ReadBackHandler : LogHandler {
    void handle(const LogRecord& record) override {
        std::string line(record.text.substr(0, WarningLogReadBack::MAX_ENTRY_BYTES));
        line += '\n';
        std::lock_guard lock(mutex);
        entries.push_back(std::move(line));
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
    if (handler()) return;
    handler() = std::make_shared<ReadBackHandler>();
    getLogger(WARNING_LOGGER_NAME)->addHandler(handler());
}

std::vector<std::string> warningLogReadBack() {
    std::shared_ptr<ReadBackHandler> h;
    {
        std::lock_guard lock(installMutex());
        h = handler();
    }
    if (!h) return {};
    std::lock_guard lock(h->mutex);
    return {h->entries.begin(), h->entries.end()};
}

}  // namespace framework
