#pragma once
// OCPP timestamps: RFC 3339 in UTC with a "Z", milliseconds only when there are any
// ("2024-05-01T10:00:00Z", "2024-05-01T10:00:00.250Z").

#include "framework/util/FixedText.hpp"

#include <chrono>
#include <string>

namespace ocpp {

// The text in a buffer of its own, for a field that keeps a copy of it (no heap block between).
using OcppTimestampText = framework::FixedText<24>;

OcppTimestampText ocppTimestampText(std::chrono::system_clock::time_point time);
// Seconds since the Unix epoch (UTC).
OcppTimestampText ocppTimestampText(double epochSeconds);

std::string getOcppTimestamp(std::chrono::system_clock::time_point time);
std::string getOcppTimestamp(double epochSeconds);

}  // namespace ocpp
