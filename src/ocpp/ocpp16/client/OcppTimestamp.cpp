#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include "framework/util/DecimalPairs.hpp"

#include <cmath>
#include <cstdint>

namespace ocpp {

namespace {

// Milliseconds since the epoch within the years 0000 to 9999 (four digits).
OcppTimestampText textOfMillis(std::int64_t ms) {
    using namespace std::chrono;
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    // On the calendar, not through time_t: the board's time_t ends in January 2038.
    const sys_days day{days{seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400}};
    const std::int64_t ofDay = seconds - std::int64_t{day.time_since_epoch().count()} * 86400;
    const year_month_day date{day};
    const int y = int(date.year());
    // "YYYY-MM-DDTHH:MM:SS.mmmZ", written in place (this is on every MeterValues' path).
    OcppTimestampText text;
    char* const out = text.bytes;
    const auto two = [out](std::size_t at, unsigned value) {
        framework::putDecimalPair(out + at, value);
    };
    two(0, static_cast<unsigned>(y) / 100);
    two(2, static_cast<unsigned>(y) % 100);
    out[4] = '-';
    two(5, unsigned(date.month()));
    out[7] = '-';
    two(8, unsigned(date.day()));
    out[10] = 'T';
    two(11, static_cast<unsigned>(ofDay / 3600));
    out[13] = ':';
    two(14, static_cast<unsigned>(ofDay / 60 % 60));
    out[16] = ':';
    two(17, static_cast<unsigned>(ofDay % 60));
    std::size_t size = 19;
    if (millis != 0) {
        out[size++] = '.';
        out[size++] = static_cast<char>('0' + millis / 100);
        two(size, static_cast<unsigned>(millis % 100));
        size += 2;
    }
    out[size++] = 'Z';
    text.size = static_cast<std::uint8_t>(size);
    return text;
}

constexpr std::int64_t kFirstMillis = -62167219200000;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastMillis = 253402300799999;   // 9999-12-31T23:59:59.999Z

}  // namespace

OcppTimestampText ocppTimestampText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // A clock's time point spans the years 1677 to 2262.
    return textOfMillis(duration_cast<milliseconds>(time.time_since_epoch()).count());
}

OcppTimestampText ocppTimestampText(double epochSeconds) {
    // Bounded before it becomes an integer: a time beyond the four-digit years is written as
    // their end, one that is no number as the epoch.
    const double ms = std::isnan(epochSeconds) ? 0.0 : std::round(epochSeconds * 1000.0);
    return textOfMillis(ms <= static_cast<double>(kFirstMillis)  ? kFirstMillis
                        : ms >= static_cast<double>(kLastMillis) ? kLastMillis
                                                                 : static_cast<std::int64_t>(ms));
}

std::string getOcppTimestamp(std::chrono::system_clock::time_point time) {
    return std::string(ocppTimestampText(time).view());
}

std::string getOcppTimestamp(double epochSeconds) {
    return std::string(ocppTimestampText(epochSeconds).view());
}

}  // namespace ocpp
