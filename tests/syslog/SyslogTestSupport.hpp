/*
 * Log handlers that keep the text of what a logger writes; the warning capture registers in its
 * constructor and deregisters in its destructor, so build it before the code whose warnings
 * matter.
 */
#pragma once

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"

#include <memory>
#include <string>
#include <vector>

namespace utils::testing {

class LineCapture : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    std::vector<std::string> lines;
};

// Captures the device warning log for the life of the object.
class WarningLogCapture {
  public:
    WarningLogCapture() : capture_(std::make_shared<LineCapture>()) {
        framework::getLogger(framework::WARNING_LOGGER_NAME)->addHandler(capture_);
    }
    ~WarningLogCapture() {
        framework::getLogger(framework::WARNING_LOGGER_NAME)->removeHandler(capture_);
    }
    const std::vector<std::string>& lines() const { return capture_->lines; }

  private:
    // Kept here because the destructor must hand the logger the same handler it added.
    std::shared_ptr<LineCapture> capture_;
};

}  // namespace utils::testing
