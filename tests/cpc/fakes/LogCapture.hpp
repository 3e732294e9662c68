#pragma once
// Collects the entries of the named loggers while it lives.

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cpctest {

class LogCapture {
  public:
    explicit LogCapture(std::vector<std::string> loggers) : loggers_(std::move(loggers)) {
        handler_ = std::make_shared<Handler>();
        for (const auto& name : loggers_) framework::getLogger(name)->addHandler(handler_);
    }
    ~LogCapture() {
        for (const auto& name : loggers_) framework::getLogger(name)->removeHandler(handler_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(handler_->mutex);
        return handler_->lines;
    }
    std::size_t count(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& line : lines()) n += line.find(part) != std::string::npos;
        return n;
    }
    bool has(std::string_view part) const { return count(part) > 0; }
    void clear() {
        std::lock_guard lock(handler_->mutex);
        handler_->lines.clear();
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
    std::vector<std::string> loggers_;
    std::shared_ptr<Handler> handler_;
};

}  // namespace cpctest
