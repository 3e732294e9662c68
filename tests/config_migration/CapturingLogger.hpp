#pragma once
// Collects migration log lines ("INFO text") and installs itself as the module and the named
// "Migration" logger for a test's lifetime.

#include "config/migration/MigrationLogger.hpp"
#include "config/migration/Pravolt.hpp"

#include <memory>
#include <string>
#include <vector>

namespace config::testing {

class CapturingLogger final : public MigrationLogger {
  public:
    void log(Level level, std::string_view text) override {
        const char* name = level == Level::Info ? "INFO" : level == Level::Warning ? "WARNING" : "ERROR";
        lines.push_back(std::string(name) + " " + std::string(text));
    }
    std::vector<std::string> lines;
};

class ScopedCapture {
  public:
    ScopedCapture() : logger_(std::make_shared<CapturingLogger>()) {
        Pravolt::setLogger(logger_);
        MigrationLogger::setNamed(logger_);
    }
    ~ScopedCapture() {
        Pravolt::setLogger(nullptr);
        MigrationLogger::setNamed(nullptr);
    }
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<std::string>& lines() { return logger_->lines; }
    void clear() { logger_->lines.clear(); }

  private:
    std::shared_ptr<CapturingLogger> logger_;
};

}  // namespace config::testing
