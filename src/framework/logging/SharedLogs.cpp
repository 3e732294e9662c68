/*
 * Holds the process's one optional forwarder for shared log entries and routes each entry to it or
 * to a local logger. Setting and reading go through one mutex-guarded slot; a write takes its own
 * reference to the forwarder and calls it after the mutex is released. A missing or throwing
 * forwarder leads to the local logger of the same name.
 */
#include "framework/logging/SharedLogs.hpp"

#include "framework/logging/Logger.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace framework {
namespace {

struct ForwarderSlot {
    std::mutex mutex;
    std::shared_ptr<const SharedLogs::Forwarder> forwarder;
};

// Allocated once and never deleted, so entries can still be written from destructors that run at
// process exit.
ForwarderSlot& slot() {
    static ForwarderSlot* const instance = new ForwarderSlot();
    return *instance;
}

// The returned reference keeps the forwarder alive even when setForwarder replaces it during a
// call.
std::shared_ptr<const SharedLogs::Forwarder> currentForwarder() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.forwarder;
}

}  // namespace

void SharedLogs::setForwarder(Forwarder forwarder) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (forwarder) {
        s.forwarder = std::make_shared<const Forwarder>(std::move(forwarder));
    } else {
        s.forwarder.reset();
    }
}

bool SharedLogs::hasForwarder() { return currentForwarder() != nullptr; }

void SharedLogs::write(std::string_view logName, std::string_view text, LogLevel level) {
    if (const auto forwarder = currentForwarder()) {
        try {
            (*forwarder)(std::string(logName), std::string(text), level);
            // Returning here keeps a forwarded entry from also being written locally.
            return;
        } catch (const std::exception& e) {
            // The precision bounds the output because a string_view need not end with a null byte.
            std::fprintf(stderr, "logging: forwarding an entry of %.*s failed: %s\n",
                         static_cast<int>(logName.size()), logName.data(), e.what());
        } catch (...) {
            std::fprintf(stderr, "logging: forwarding an entry of %.*s failed\n",
                         static_cast<int>(logName.size()), logName.data());
        }
    }
    getLogger(logName)->log(level, text);
}

void logToWarnings(std::string_view text) {
    SharedLogs::write(WARNING_LOGGER_NAME, text, LogLevel::Warning);
}

void logToCharge(std::string_view text) {
    SharedLogs::write(CHARGE_LOGGER_NAME, text, LogLevel::Info);
}

std::string chargeLine(std::string_view plug, std::string_view text) {
    std::string line;
    // The 4 is the colon and three blanks: "Plug1" and "OK" give 5 + 4 + 2 = 11 characters.
    line.reserve(plug.size() + 4 + text.size());
    line += plug;
    line += ":   ";
    line += text;
    return line;
}

}  // namespace framework
