#include "framework/util/TimeText.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace framework {

namespace {

// The number written by `width` digits at `pos` of `text`; none when any of them is no digit.
std::optional<int> digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<double> stringToSeconds(std::string_view text) {
    // "YYYY-MM-DDThh:mm:ss": every field its own digits, separators where they belong.
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() < kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] != 'd' && text[i] != kShape[i]) return std::nullopt;
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2),
               hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
               second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // A calendar day of the epoch's era, a time of day: nothing carried into the next field.
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    if (*year < 1970 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // Counted in 64 bits: the board's time_t is 32 bits and ends in January 2038.
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    double seconds = static_cast<double>(days * 86400 + std::int64_t{*hour} * 3600 +
                                         std::int64_t{*minute} * 60 + *second);
    std::size_t pos = kShape.size();
    if (pos < text.size() && text[pos] == '.') {
        std::size_t end = pos + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == pos + 1) return std::nullopt;
        std::string fraction = "0";
        fraction.append(text.substr(pos, end - pos));
        seconds += std::stod(fraction);
        pos = end;
    }
    if (pos == text.size()) return seconds;
    if (text[pos] == 'Z' && pos + 1 == text.size()) return seconds;
    // An offset "+hh:mm" or "+hhmm" (both ISO 8601 forms), at most 23:59.
    const char sign = text[pos];
    if (sign != '+' && sign != '-') return std::nullopt;
    const std::string_view zone = text.substr(pos + 1);
    std::optional<int> hours, minutes;
    if (zone.size() == 5 && zone[2] == ':') {
        hours = digitsAt(zone, 0, 2);
        minutes = digitsAt(zone, 3, 2);
    } else if (zone.size() == 4) {
        hours = digitsAt(zone, 0, 2);
        minutes = digitsAt(zone, 2, 2);
    }
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const double offset = *hours * 3600.0 + *minutes * 60.0;
    return sign == '+' ? seconds - offset : seconds + offset;
}

}  // namespace framework
