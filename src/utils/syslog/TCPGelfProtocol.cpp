/*
 * Builds NUL-terminated GELF frames and queues them in a bounded buffer, then tells the
 * connection, if one is attached, that there is something to write.
 */
#include "utils/syslog/TCPGelfProtocol.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/SharedLogs.hpp"

#include <nlohmann/json.hpp>

namespace utils {

TCPGelfProtocol::TCPGelfProtocol(framework::Loop& loop) : loop_(loop) {}

std::string TCPGelfProtocol::gelfFrame(std::string_view message, std::string_view source,
                                       std::string_view facility, double timestamp) {
    nlohmann::ordered_json gelf{
        {"version", "1.1"},       {"host", source}, {"short_message", message},
        {"timestamp", timestamp}, {"level", 6},     {"_facility", facility}};
    // Invalid UTF-8 is replaced instead of making dump throw. Control characters come out escaped,
    // so the NUL added next is the only one in the frame.
    std::string frame = gelf.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    frame.push_back('\0');
    return frame;
}

void TCPGelfProtocol::log_message(std::string_view message, std::string_view source,
                                  std::string_view facility) {
    // With 256 frames waiting, the next message pushes out the oldest.
    if (buffer.frames.size() >= MAX_BUFFERED) {
        buffer.frames.pop_front();
        if (!buffer.overflowWarned) {
            buffer.overflowWarned = true;
            framework::logToWarnings(
                "Graylog server not reachable: heartbeat buffer full, dropping the oldest "
                "heartbeats.");
        }
    }
    buffer.frames.push_back(gelfFrame(message, source, facility, loop_.wallSeconds()));
    if (onQueued) onQueued();
}

}  // namespace utils
