/*
 * Formats a time as UTC text ending in Z; the overload for epoch seconds converts to a time point
 * and leaves the formatting to the other.
 */
#include "ocpp/ocpp16/OcppTimestamp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace ocpp {

std::string getOcppTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // Whole seconds carry no fraction, so the text length varies.
    if (millis != 0) text += fmt::format(".{:03}", millis);
    text += 'Z';
    return text;
}

std::string getOcppTimestamp(double epochSeconds) {
    using namespace std::chrono;
    // Rounded because truncation could lose a millisecond: 1.005 * 1000.0 falls just below 1005.
    const auto ms = static_cast<std::int64_t>(std::llround(epochSeconds * 1000.0));
    return getOcppTimestamp(system_clock::time_point(duration_cast<system_clock::duration>(
        milliseconds(ms))));
}

}  // namespace ocpp
