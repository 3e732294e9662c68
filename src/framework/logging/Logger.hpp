#pragma once
// Named loggers. getLogger(name) returns the process-wide logger of that name; names are
// dotted paths ("PowerStack.Nadrel" is the child "Nadrel" of "PowerStack"), and the logger ""
// is the root. A logger without a level of its own takes its nearest ancestor's, so setting
// "PowerStack" to DEBUG also opens its children.
//
//   auto logger = getLogger("CPC");
//   logger->info("%s connected after %i tries", name, tries);
//   auto events = getLogger(POWER_STACK)->child("Nadrel");      // "PowerStack.Nadrel"
//
// Where entries go is set once per process with initLogging (Logging.hpp): the process's log
// file and the console; loggers managed by a CentralLogUnit write their own file. A logger
// becomes a data logger with setHeader: its entries then go to its own ";"-separated data file
// (see DataLogger) and nowhere else.
//
// Handlers added with addHandler receive the entries of the logger and of its descendants;
// a data logger's entries reach only its own handlers.

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace framework {

class DataLogger;
namespace detail {
class LogCore;
}

class Logger final : public LoggerLike {
    struct Key {};

public:
    Logger(Key, std::string name, std::shared_ptr<Logger> parent, LogLevel threshold);
    ~Logger() override;

    const std::string& name() const { return name_; }
    // The logger "<name>.<childName>" (for the root: "<childName>").
    std::shared_ptr<Logger> child(std::string_view childName) const;

    // The logger's own level; its descendants without a level of their own follow it.
    void setLevel(LogLevel level);
    // The level in effect: the own level, else the nearest ancestor's.
    LogLevel level() const { return threshold(); }

    void addHandler(std::shared_ptr<LogHandler> handler);
    void removeHandler(const std::shared_ptr<LogHandler>& handler);

    // Makes this logger a data logger with this header (see DataLogger for when it is written).
    void setHeader(std::string_view header);
    bool isDataLogger() const { return data_.load(std::memory_order_acquire) != nullptr; }
    // Hold-back buffering of a data logger; on a plain logger these do nothing.
    bool isBuffering() const;
    void startBuffering();
    void stopBuffering();
    void interruptBuffering();

protected:
    void write(LogLevel level, std::string_view text) override;

private:
    friend class detail::LogCore;
    void callHandlers(const LogRecord& record, bool propagate) const;

    const std::string name_;
    const std::shared_ptr<Logger> parent_;
    // 0: no level of its own.
    std::atomic<int> ownLevel_{0};

    mutable std::mutex handlersMutex_;
    std::vector<std::shared_ptr<LogHandler>> handlers_;
    std::atomic<bool> hasHandlers_{false};

    std::unique_ptr<DataLogger> dataOwner_;
    std::atomic<DataLogger*> data_{nullptr};

    // Set by the core under its lock: the file of a logger managed by a CentralLogUnit.
    std::shared_ptr<spdlog::sinks::sink> fileSink_;
};

// The process-wide logger of that name, created on first use.
std::shared_ptr<Logger> getLogger(std::string_view name);

}  // namespace framework
