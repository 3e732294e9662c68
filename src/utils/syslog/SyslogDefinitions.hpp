#pragma once
// Vocabulary of the remote-log heartbeat: which device role a heartbeat speaks for, and the
// level tags its status texts start with.

#include <string_view>

namespace utils {

// The device role of a heartbeat (its record's `role`).
struct SyslogDeviceRole {
    static constexpr std::string_view CHARGEBOX = "CHARGEBOX";
    static constexpr std::string_view POWER = "POWER";
    static constexpr std::string_view METER = "METER";
};

// Tags of the syslog severity levels, as the heartbeat texts carry them.
struct Level {
    static constexpr std::string_view ERROR_TAG = "ERROR";
    static constexpr std::string_view WARNING_TAG = "WARNING";
    static constexpr std::string_view INFORMATIONAL_TAG = "INFO";
};

}  // namespace utils
