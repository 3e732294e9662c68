/*
 * Records what the control hub logger emits into an in-memory list that tests can query.
 * Construction saves the logger's level, sets it to Debug and attaches a handler; destruction
 * detaches that handler and restores the level. The queries all read the one vector that the
 * handler appends to.
 */
#pragma once
// Captures the control hub's event log lines (all levels) for the life of the object.

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tarn::test {

class HubLogCapture {
  public:
    struct Line {
        std::string logger;
        framework::LogLevel level;
        std::string text;
    };

    HubLogCapture() : handler_(std::make_shared<Handler>()) {
        auto logger = framework::getLogger(CONTROL_HUB_LOGGER_NAME);
        // Must be read before setLevel, or the destructor would restore Debug.
        previous_ = logger->level();
        logger->setLevel(framework::LogLevel::Debug);
        logger->addHandler(handler_);
    }
    ~HubLogCapture() {
        auto logger = framework::getLogger(CONTROL_HUB_LOGGER_NAME);
        logger->removeHandler(handler_);
        logger->setLevel(previous_);
    }
    // A copy would share handler_, and its destructor would detach it while the original was still
    // capturing.
    HubLogCapture(const HubLogCapture&) = delete;
    HubLogCapture& operator=(const HubLogCapture&) = delete;

    // Refers to the live vector, so further logging or clear() can invalidate iterators into it.
    const std::vector<Line>& lines() const { return handler_->lines; }
    void clear() { handler_->lines.clear(); }

    // Texts of the lines (whole "[LEVEL];topic;msg" lines).
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& line : handler_->lines) out.push_back(line.text);
        return out;
    }
    // Lines whose text contains `part`.
    std::vector<std::string> containing(const std::string& part) const {
        // An empty `part` matches every line.
        std::vector<std::string> out;
        for (const auto& line : handler_->lines)
            if (line.text.find(part) != std::string::npos) out.push_back(line.text);
        return out;
    }
    // Matches the exact level, not a threshold: one Info and two Error lines give count(Info) ==
    // 1.
    std::size_t count(framework::LogLevel level) const {
        return static_cast<std::size_t>(
            std::count_if(handler_->lines.begin(), handler_->lines.end(),
                          [level](const Line& line) { return line.level == level; }));
    }

  private:
    struct Handler : framework::LogHandler {
        void handle(const framework::LogRecord& record) override {
            // Copies the strings so stored lines don't depend on the record's lifetime.
            lines.push_back(
                {std::string(record.loggerName), record.level, std::string(record.text)});
        }
        std::vector<Line> lines;
    };
    std::shared_ptr<Handler> handler_;
    framework::LogLevel previous_ = framework::LogLevel::Info;
};

}  // namespace tarn::test
