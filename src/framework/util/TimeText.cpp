#include "framework/util/TimeText.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace framework {

namespace {

// Seconds since the epoch of a UTC calendar time, fields out of range carried over as timegm
// does. Counted in 64 bits: the board's time_t is 32 bits and ends in January 2038.
double utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    int monthIndex = month - 1;
    const int carry = (monthIndex >= 0 ? monthIndex : monthIndex - 11) / 12;
    year += carry;
    monthIndex -= carry * 12;
    const sys_days first =
        std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(monthIndex + 1)} / 1;
    const std::int64_t days = std::int64_t{first.time_since_epoch().count()} + (day - 1);
    return static_cast<double>(days * 86400 + std::int64_t{hour} * 3600 +
                               std::int64_t{minute} * 60 + second);
}

}  // namespace

std::optional<double> stringToSeconds(std::string_view view) {
    const std::string text(view);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6)
        return std::nullopt;
    double seconds = utcSeconds(year, month, day, hour, minute, second);
    std::size_t pos = static_cast<std::size_t>(consumed);
    if (pos < text.size() && text[pos] == '.') {
        std::size_t end = pos + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == pos + 1) return std::nullopt;
        std::string fraction = "0";
        fraction.append(text, pos, end - pos);
        seconds += std::stod(fraction);
        pos = end;
    }
    if (pos == text.size()) return seconds;
    if (text[pos] == 'Z' && pos + 1 == text.size()) return seconds;
    // An offset "+hh:mm" or "+hhmm" (both ISO 8601 forms).
    const char sign = text[pos];
    if (sign != '+' && sign != '-') return std::nullopt;
    const std::string_view zone = std::string_view(text).substr(pos + 1);
    auto digits = [](std::string_view part) {
        return part.size() == 2 && std::isdigit(static_cast<unsigned char>(part[0])) &&
               std::isdigit(static_cast<unsigned char>(part[1]));
    };
    std::string_view hh, mm;
    if (zone.size() == 5 && zone[2] == ':') {
        hh = zone.substr(0, 2);
        mm = zone.substr(3, 2);
    } else if (zone.size() == 4) {
        hh = zone.substr(0, 2);
        mm = zone.substr(2, 2);
    }
    if (!digits(hh) || !digits(mm)) return std::nullopt;
    const int hours = (hh[0] - '0') * 10 + (hh[1] - '0');
    const int minutes = (mm[0] - '0') * 10 + (mm[1] - '0');
    const double offset = hours * 3600.0 + minutes * 60.0;
    return sign == '+' ? seconds - offset : seconds + offset;
}

}  // namespace framework
