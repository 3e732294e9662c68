#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <cmath>
#include <cstdint>

namespace ocpp {

OcppTimestampText ocppTimestampText(std::chrono::system_clock::time_point time) {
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
    // A clock's time point spans the years 1677 to 2262: four digits.
    const int y = int(date.year());
    // "YYYY-MM-DDTHH:MM:SS.mmmZ", written in place (this is on every MeterValues' path).
    OcppTimestampText text;
    char* const out = text.bytes;
    const auto digits = [out](std::size_t at, unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    digits(0, static_cast<unsigned>(y), 4);
    out[4] = '-';
    digits(5, unsigned(date.month()), 2);
    out[7] = '-';
    digits(8, unsigned(date.day()), 2);
    out[10] = 'T';
    digits(11, static_cast<unsigned>(ofDay / 3600), 2);
    out[13] = ':';
    digits(14, static_cast<unsigned>(ofDay / 60 % 60), 2);
    out[16] = ':';
    digits(17, static_cast<unsigned>(ofDay % 60), 2);
    std::size_t size = 19;
    if (millis != 0) {
        out[size++] = '.';
        digits(size, static_cast<unsigned>(millis), 3);
        size += 3;
    }
    out[size++] = 'Z';
    text.size = static_cast<std::uint8_t>(size);
    return text;
}

OcppTimestampText ocppTimestampText(double epochSeconds) {
    using namespace std::chrono;
    const auto ms = static_cast<std::int64_t>(std::llround(epochSeconds * 1000.0));
    return ocppTimestampText(
        system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms))));
}

std::string getOcppTimestamp(std::chrono::system_clock::time_point time) {
    return std::string(ocppTimestampText(time).view());
}

std::string getOcppTimestamp(double epochSeconds) {
    return std::string(ocppTimestampText(epochSeconds).view());
}

}  // namespace ocpp
