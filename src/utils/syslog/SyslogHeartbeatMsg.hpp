#pragma once
// A process's heartbeat for the remote log server, produced from the process's status text.

#include "framework/messaging/Record.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace utils {

struct SyslogHeartbeatMsg {
    std::string role = {};
    std::string deviceName = {};
    std::string message = {};
    std::string timestamp = {};
    double runningTime = 0.0;
    std::string version = {};
    std::string location = {};
    // The charging session's id; none, empty or zero when there is none.
    nlohmann::ordered_json sessionID = nullptr;
};
FW_RECORD(SyslogHeartbeatMsg, (),
          (role, deviceName, message, timestamp, runningTime, version, location, sessionID));

}  // namespace utils
