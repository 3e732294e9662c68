/*
 * Stores each entry through a logger and then passes it to the handlers. An entry goes either to
 * the logger's data logger, if it has one, or to the shared core, which also looks up loggers by
 * name. Handlers run afterwards on the calling thread, climbing the parent chain only for plain
 * loggers.
 */
#include "framework/logging/Logger.hpp"

#include "framework/logging/DataLogger.hpp"
#include "framework/logging/detail/LogCore.hpp"

#include <algorithm>
#include <cstdio>

namespace framework {

Logger::Logger(Key, std::string name, std::shared_ptr<Logger> parent, LogLevel threshold)
    : LoggerLike(threshold), name_(std::move(name)), parent_(std::move(parent)) {}

Logger::~Logger() = default;

std::shared_ptr<Logger> Logger::child(std::string_view childName) const {
    // The root's children carry no leading dot: "CPC", not ".CPC".
    if (name_.empty()) return getLogger(childName);
    std::string full;
    full.reserve(name_.size() + 1 + childName.size());
    full += name_;
    full += '.';
    full += childName;
    return getLogger(full);
}

void Logger::setLevel(LogLevel level) { detail::LogCore::instance().setLevel(*this, level); }

void Logger::addHandler(std::shared_ptr<LogHandler> handler) {
    if (!handler) return;
    std::lock_guard lock(handlersMutex_);
    handlers_.push_back(std::move(handler));
    // Lets callHandlers() skip a logger without taking its mutex; updated under the lock so it
    // matches the list.
    hasHandlers_.store(true, std::memory_order_release);
}

void Logger::removeHandler(const std::shared_ptr<LogHandler>& handler) {
    std::lock_guard lock(handlersMutex_);
    // Removes every occurrence, since adding the same handler twice makes it run twice.
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
    hasHandlers_.store(!handlers_.empty(), std::memory_order_release);
}

void Logger::setHeader(std::string_view header) {
    detail::LogCore::instance().dataLogger(*this).setHeader(header);
}

bool Logger::isBuffering() const {
    const DataLogger* data = data_.load(std::memory_order_acquire);
    return data != nullptr && data->isBuffering();
}

void Logger::startBuffering() {
    if (DataLogger* data = data_.load(std::memory_order_acquire)) data->startBuffering();
}

void Logger::stopBuffering() {
    if (DataLogger* data = data_.load(std::memory_order_acquire)) data->stopBuffering();
}

void Logger::interruptBuffering() {
    if (DataLogger* data = data_.load(std::memory_order_acquire)) data->interruptBuffering();
}

void Logger::write(LogLevel level, std::string_view text) {
    auto& core = detail::LogCore::instance();
    const auto time = core.wallNow();
    // Loaded once, so storage and propagation agree even if setHeader() runs on another thread
    // meanwhile.
    DataLogger* data = data_.load(std::memory_order_acquire);
    if (data != nullptr) {
        data->write(text);
    } else {
        core.emit(*this, level, text, time);
    }
    callHandlers(LogRecord{.loggerName = name_, .level = level, .text = text, .time = time},
                 data == nullptr);
}

void Logger::callHandlers(const LogRecord& record, bool propagate) const {
    // A handler that logs again through the same loggers must not recurse without end.
    thread_local int depth = 0;
    // The count is per thread. Handlers may nest three deep (depth 0, 1 and 2 on entry); an entry
    // logged from the third is still stored but reaches no handler.
    if (depth > 2) return;
    for (const Logger* logger = this; logger != nullptr;
         logger = propagate ? logger->parent_.get() : nullptr) {
        if (!logger->hasHandlers_.load(std::memory_order_acquire)) continue;
        std::vector<std::shared_ptr<LogHandler>> handlers;
        {
            // Copying the list releases the mutex before any handler runs, so a handler may add or
            // remove handlers without deadlock. One removed meanwhile stays alive and may still
            // get this record.
            std::lock_guard lock(logger->handlersMutex_);
            handlers = logger->handlers_;
        }
        ++depth;
        for (const auto& handler : handlers) {
            // Catching here keeps the remaining handlers running and ensures the depth is lowered
            // again.
            try {
                handler->handle(record);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "logging: handler of %s failed: %s\n",
                             logger->name_.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "logging: handler of %s failed\n", logger->name_.c_str());
            }
        }
        --depth;
    }
}

std::shared_ptr<Logger> getLogger(std::string_view name) {
    return detail::LogCore::instance().get(name);
}

}  // namespace framework
