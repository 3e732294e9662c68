#pragma once
// A Node.js peer of tests/peers started by a test: one JSON event per output line, read without
// blocking so the test's loop keeps running; JSON commands go to its stdin.

#include "security/support/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace net::testing {

class NodePeer {
  public:
    NodePeer(const std::string& script, const nlohmann::json& options)
        : process_({"node", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/" + script,
                    options.dump()}) {
        const auto line = process_.waitForLineContaining("\"listening\"", 15.0);
        if (!line)
            throw std::runtime_error("peer " + script + " did not start: " + process_.output());
        events_.push_back(nlohmann::json::parse(*line));
        port_ = events_.back().value("port", 0);
    }

    // The port the peer listens on (it picks a free one when asked for port 0).
    unsigned short port() const { return port_; }

    // Reads what arrived; returns the events seen so far.
    const std::vector<nlohmann::json>& poll() {
        for (const auto& line : process_.readAvailableLines()) {
            if (line.empty() || line.front() != '{') continue;
            try {
                events_.push_back(nlohmann::json::parse(line));
            } catch (const nlohmann::json::exception&) {
            }
        }
        return events_;
    }
    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& e : poll())
            if (e.value("event", "") == name) out.push_back(e);
        return out;
    }
    std::size_t count(const std::string& name) { return events(name).size(); }
    void command(const nlohmann::json& cmd) { process_.writeInput(cmd.dump() + "\n"); }
    void kill() { process_.stop(); }
    security::testing::ChildProcess& process() { return process_; }

  private:
    security::testing::ChildProcess process_;
    std::vector<nlohmann::json> events_;
    unsigned short port_ = 0;
};

}  // namespace net::testing
