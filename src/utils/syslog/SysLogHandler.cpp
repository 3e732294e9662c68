/*
 * Turns log records into SyslogHeartbeatMsg messages and sends them on the router, adding a
 * charging session when the text names a plug. handle() takes the plug from the start of the text,
 * asks the callback for the session id, and measures running time from the moment the handler was
 * built. A per-thread flag makes nested calls return at once.
 */
#include "utils/syslog/SysLogHandler.hpp"

#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "utils/syslog/SyslogHeartbeatMsg.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace utils {

namespace {
// An entry logged while an entry is being sent must not loop back into the handler.
thread_local bool sending = false;

// "Plug1" of "Plug1:   text"; empty for any other entry.
std::string plugOf(std::string_view text) {
    // The separator is a colon and three spaces: "Plug1:   charging" has it at index 5 and gives
    // "Plug1", while "Plug 1:   charging" is refused for the space in the name.
    const auto colon = text.find(":   ");
    if (colon == std::string_view::npos || colon == 0) return {};
    for (char c : text.substr(0, colon)) {
        if (c == ' ') return {};
    }
    return std::string(text.substr(0, colon));
}
}  // namespace

SysLogHandler::SysLogHandler(SysLogHandlerOptions options)
    : options_(std::move(options)),
      start_(options_.environment.reactor ? options_.environment.reactor->monotonic() : 0.0) {}

void SysLogHandler::handle(const framework::LogRecord& record) {
    if (sending) return;
    sending = true;
    try {
        nlohmann::ordered_json session = nullptr;
        const std::string plug = plugOf(record.text);
        if (!plug.empty() && options_.getSessionIdCallback) session = options_.getSessionIdCallback(plug);
        const auto time = std::chrono::time_point_cast<std::chrono::milliseconds>(record.time);
        const auto* reactor = options_.environment.reactor;
        options_.router.send(SyslogHeartbeatMsg{
            .role = options_.system,
            .deviceName = options_.environment.deviceSerial,
            .message = std::string(framework::logLevelName(record.level)) + ": " + std::string(record.text),
            .timestamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", time),
            .runningTime = reactor ? reactor->monotonic() - start_ : 0.0,
            .version = options_.environment.zarvelVersion,
            .location = {},
            .sessionID = std::move(session)});
    } catch (...) {
        // Cleared before rethrowing, or this thread would drop every later entry.
        sending = false;
        throw;
    }
    sending = false;
}

}  // namespace utils
