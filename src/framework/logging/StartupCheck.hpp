#pragma once
// The start-up report of a hardware presence check: one line on the "HardwareCheck" logger, at
// info level when the device is there and as a warning when it is not.

#include <string_view>

namespace framework {

inline constexpr std::string_view HARDWARE_CHECK_LOGGER_NAME = "HardwareCheck";

void finishCheckingInfo(bool present, std::string_view infoStr);

}  // namespace framework
