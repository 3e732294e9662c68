/*
 * Records what WebSocket client connections go through, so that tests can check it afterwards.
 * RecordingType builds a RecordingProtocol for each buildProtocol() call, and every callback of
 * that instance appends an event to the shared ProtocolLog, stamped with the loop's time. The log
 * keeps the instances alive while they hold only a plain pointer back, which avoids an ownership
 * cycle but means that no callback may run once the log is gone.
 */
#pragma once

#include "net/WebSocketClientProtocol.hpp"
#include "net/WebSocketProtocolType.hpp"

#include "framework/async/Loop.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net::testing {

// What the protocol instances of one factory saw, with the loop time of each event.
struct ProtocolLog {
    struct Event {
        std::string kind;  // "open", "message", "close"
        std::string text;  // subprotocol, payload, close reason
        // Set only for "close" events, and only if the close came with a code.
        std::optional<int> code;
        bool clean = false;
        double at = 0;
    };
    std::vector<Event> events;
    std::vector<std::shared_ptr<WebSocketClientProtocol>> instances;

    std::size_t count(const std::string& kind) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }
    // Returns null if there is no such event. The pointer goes into the vector, so the next
    // recorded event may invalidate it.
    const Event* last(const std::string& kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
};

// Instances point at the log without owning it (the log owns them).
class RecordingProtocol : public WebSocketClientProtocol {
  public:
    RecordingProtocol(framework::Loop& loop, ProtocolLog* log) : loop_(loop), log_(log) {}
    void onOpen() override {
        log_->events.push_back(
            {"open", connectionInfo().selectedProtocol, {}, false, loop_.monotonic()});
    }
    void onMessage(const std::string& payload, bool) override {
        log_->events.push_back({"message", payload, {}, false, loop_.monotonic()});
    }
    void onClose(bool wasClean, std::optional<int> code, const std::string& reason) override {
        log_->events.push_back({"close", reason, code, wasClean, loop_.monotonic()});
    }

  private:
    framework::Loop& loop_;
    ProtocolLog* log_;
};

class RecordingType : public WebSocketProtocolType {
  public:
    RecordingType(framework::Loop& loop, std::shared_ptr<ProtocolLog> log)
        : loop_(loop), log_(std::move(log)) {}
    std::shared_ptr<WebSocketClientProtocol> buildProtocol() override {
        auto p = std::make_shared<RecordingProtocol>(loop_, log_.get());
        // Keeps the instance reachable for the test even after its connection has ended.
        log_->instances.push_back(p);
        return p;
    }

  private:
    framework::Loop& loop_;
    std::shared_ptr<ProtocolLog> log_;
};

}  // namespace net::testing
