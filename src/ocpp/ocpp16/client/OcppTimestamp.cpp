#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace ocpp {

std::string getOcppTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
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
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                   unsigned(date.month()), unsigned(date.day()), ofDay / 3600,
                                   ofDay / 60 % 60, ofDay % 60);
    if (millis != 0) text += fmt::format(".{:03}", millis);
    text += 'Z';
    return text;
}

std::string getOcppTimestamp(double epochSeconds) {
    using namespace std::chrono;
    const auto ms = static_cast<std::int64_t>(std::llround(epochSeconds * 1000.0));
    return getOcppTimestamp(system_clock::time_point(duration_cast<system_clock::duration>(
        milliseconds(ms))));
}

}  // namespace ocpp
