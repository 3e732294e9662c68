#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include "framework/util/DecimalPairs.hpp"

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
