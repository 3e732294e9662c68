/*
 * Attaches a handler to the "Messaging" logger for the lifetime of a LogCapture and stores the
 * text of each record it receives, which tests then search by substring. Storing and searching
 * take the same mutex, so records may arrive from another thread while a test looks.
 */
#pragma once
// Collects what the messaging library logs while it lives.

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace msgtest {

class LogCapture {
  public:
    LogCapture() : handler_(std::make_shared<Handler>()) {
        framework::getLogger("Messaging")->addHandler(handler_);
    }
    ~LogCapture() { framework::getLogger("Messaging")->removeHandler(handler_); }
    // A copy would share the handler, and the first of the two to be destroyed would detach it for
    // both.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // True when one entry holds both parts.
    bool has(std::string_view part, std::string_view part2 = {}) const {
        std::lock_guard lock(handler_->mutex);
        for (const auto& line : handler_->lines)
            if (line.find(part) != std::string::npos &&
                (part2.empty() || line.find(part2) != std::string::npos))
                return true;
        return false;
    }
    std::size_t count(std::string_view part) const {
        std::lock_guard lock(handler_->mutex);
        std::size_t n = 0;
        // Adds 0 or 1 per entry, so an entry holding the part twice still counts once.
        for (const auto& line : handler_->lines) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string all() const {
        std::lock_guard lock(handler_->mutex);
        std::string out;
        for (const auto& line : handler_->lines) out += line + "\n";
        return out;
    }

  private:
    struct Handler : framework::LogHandler {
        void handle(const framework::LogRecord& record) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(record.text);
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Handler> handler_;
};

}  // namespace msgtest
