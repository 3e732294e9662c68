#pragma once
// Time helpers shared by the logging parts.

#include <chrono>
#include <string>

namespace framework::detail {

// Steady seconds since the logging was first used in this process.
double steadySeconds();

// Appends local "YYYY-MM-DD", `separator`, "HH:MM:SS.mmm" of `time`.
void appendWallTime(std::string& out, std::chrono::system_clock::time_point time, char separator);

}  // namespace framework::detail
