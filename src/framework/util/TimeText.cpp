#include "framework/util/TimeText.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

namespace framework {

std::optional<double> stringToSeconds(std::string_view view) {
    const std::string text(view);
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    double seconds = static_cast<double>(timegm(&tm));
    std::size_t pos = static_cast<std::size_t>(consumed);
    if (pos < text.size() && text[pos] == '.') {
        std::size_t end = pos + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == pos + 1) return std::nullopt;
        seconds += std::stod("0" + text.substr(pos, end - pos));
        pos = end;
    }
    if (pos == text.size()) return seconds;
    if (text[pos] == 'Z' && pos + 1 == text.size()) return seconds;
    int hours = 0, minutes = 0;
    const char sign = text[pos];
    if ((sign == '+' || sign == '-') &&
        std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &hours, &minutes) == 2 &&
        text.size() == pos + 6) {
        const double offset = hours * 3600.0 + minutes * 60.0;
        return sign == '+' ? seconds - offset : seconds + offset;
    }
    return std::nullopt;
}

}  // namespace framework
