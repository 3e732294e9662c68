#pragma once
// OCPP timestamps: RFC 3339 in UTC with a "Z", milliseconds only when there are any
// ("2024-05-01T10:00:00Z", "2024-05-01T10:00:00.250Z").

#include <chrono>
#include <string>

namespace ocpp {

std::string getOcppTimestamp(std::chrono::system_clock::time_point time);
// Seconds since the Unix epoch (UTC).
std::string getOcppTimestamp(double epochSeconds);

}  // namespace ocpp
