#pragma once
// Collects the lines of the "Migration" logger ("INFO text") and makes it the rules' module
// logger for a test's lifetime.

#include "config/migration/Pravolt.hpp"
#include "framework/logging/Logger.hpp"

#include <memory>
#include <string>
#include <vector>

namespace config::testing {

class CapturingHandler final : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override {
        lines.push_back(std::string(framework::logLevelName(record.level)) + " " + std::string(record.text));
    }
    std::vector<std::string> lines;
};

class ScopedCapture {
  public:
    ScopedCapture() : logger_(framework::getLogger(Pravolt::MIGRATION_LOG_NAME)), handler_(std::make_shared<CapturingHandler>()) {
        logger_->addHandler(handler_);
        Pravolt::setLogger(logger_);
    }
    ~ScopedCapture() {
        logger_->removeHandler(handler_);
        Pravolt::setLogger(logger_);
    }
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<std::string>& lines() { return handler_->lines; }
    void clear() { handler_->lines.clear(); }

  private:
    std::shared_ptr<framework::Logger> logger_;
    std::shared_ptr<CapturingHandler> handler_;
};

}  // namespace config::testing
