#pragma once

#include <string_view>

namespace framework {

// Where a process's log files are written (under the Paths root).
inline constexpr std::string_view LOG_DIRECTORY = "/var/log/charger";

}  // namespace framework
