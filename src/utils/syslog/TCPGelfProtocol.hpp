#pragma once
// GELF over TCP, one instance per connection: each message becomes one GELF 1.1 JSON object
// followed by a NUL byte. Messages wait in `buffer` until the instance's connection has written
// them; an instance without connection only buffers. The buffer is bounded: beyond MAX_BUFFERED
// messages the oldest is dropped, with one warning per outage.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace framework {
class Loop;
}

namespace utils {

class TCPGelfProtocol {
  public:
    static constexpr std::size_t MAX_BUFFERED = 256;

    struct Buffer {
        std::deque<std::string> frames;
        // The overflow warning of the current outage was written.
        bool overflowWarned = false;
    };

    explicit TCPGelfProtocol(framework::Loop& loop);

    // One GELF message: `message` as short_message, `source` as host, `facility` as _facility.
    void log_message(std::string_view message, std::string_view source, std::string_view facility);

    // One GELF frame (JSON and the terminating NUL) for a message, as log_message queues it.
    static std::string gelfFrame(std::string_view message, std::string_view source,
                                 std::string_view facility, double timestamp);

    Buffer buffer;

    // Set by the connection that owns this instance: called after a frame was queued.
    std::function<void()> onQueued;

  private:
    framework::Loop& loop_;
};

}  // namespace utils
