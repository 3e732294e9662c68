/*
 * Turns schedule text into one bitset per field, so that matching a moment takes a few bit tests
 * and no text handling. The constructor cuts the text at spaces, parseField breaks a field down by
 * comma, slash and dash, and value turns the pieces into numbers within the field's range.
 * Malformed text throws during construction, so a finished CronTab holds a complete schedule.
 * Matching keeps no clock: the caller supplies the CronTime, for instance from localCronTime.
 */
#include "utils/ambientlight/CronTab.hpp"

#include <array>
#include <cctype>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace utils {

namespace {

// The pieces are views into `text`, which must outlive them. Empty text gives one empty piece, and
// "1,,2" an empty middle one, which value then rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Field {
    const char* name;
    int low;
    int high;
    const std::string_view* names;  // the name of `low` first, or none
    std::size_t nameCount;
};

int value(std::string_view text, const Field& field) {
    if (text.empty()) throw std::invalid_argument(std::string("empty value in the ") + field.name + " field");
    if (field.names && std::isalpha(static_cast<unsigned char>(text.front()))) {
        std::string lower;
        for (const char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        for (std::size_t i = 0; i < field.nameCount; ++i)
            if (field.names[i] == lower) return field.low + static_cast<int>(i);
        throw std::invalid_argument("unknown name '" + std::string(text) + "' in the " + field.name + " field");
    }
    int number = 0;
    for (const char c : text) {
        // The size of `number` is tested before the next digit is added, so a long digit string
        // throws long before the int could overflow.
        if (c < '0' || c > '9' || number > 1000)
            throw std::invalid_argument("'" + std::string(text) + "' is no number in the " + field.name + " field");
        number = number * 10 + (c - '0');
    }
    if (number < field.low || number > field.high)
        throw std::invalid_argument(std::to_string(number) + " is outside " + std::to_string(field.low) + ".." +
                                    std::to_string(field.high) + " in the " + field.name + " field");
    return number;
}

// Sets the field's bits; true when the field is "*" (no restriction).
template <std::size_t N>
bool parseField(std::string_view text, const Field& field, std::bitset<N>& bits) {
    const bool any = text == "*";
    for (const auto item : split(text, ',')) {
        const auto slash = split(item, '/');
        if (slash.size() > 2) throw std::invalid_argument(std::string("two steps in the ") + field.name + " field");
        int step = 1;
        if (slash.size() == 2) {
            // The lower bound is 1 because a step of 0 would keep the loop below from ending.
            step = value(slash[1], Field{field.name, 1, field.high, nullptr, 0});
        }
        int from = field.low;
        int to = field.high;
        if (slash[0] != "*") {
            const auto range = split(slash[0], '-');
            if (range.size() > 2) throw std::invalid_argument(std::string("bad range in the ") + field.name + " field");
            from = value(range[0], field);
            // A lone number with a step runs to the field's end: minute "5/15" gives 5, 20, 35 and
            // 50, plain "5" only 5.
            to = range.size() == 2 ? value(range[1], field) : (slash.size() == 2 ? field.high : from);
            if (to < from) throw std::invalid_argument(std::string("reversed range in the ") + field.name + " field");
        }
        for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
    }
    return any;
}

}  // namespace

CronTab::CronTab(std::string_view expression) : expression_(expression) {
    std::vector<std::string_view> fields;
    for (const auto part : split(expression, ' '))
        if (!part.empty()) fields.push_back(part);
    if (fields.size() != 5)
        throw std::invalid_argument("a schedule has five fields, '" + expression_ + "' has " +
                                    std::to_string(fields.size()));
    parseField(fields[0], Field{"minute", 0, 59, nullptr, 0}, minutes_);
    parseField(fields[1], Field{"hour", 0, 23, nullptr, 0}, hours_);
    anyDay_ = parseField(fields[2], Field{"day-of-month", 1, 31, nullptr, 0}, days_);
    parseField(fields[3], Field{"month", 1, 12, MONTHS.data(), MONTHS.size()}, months_);
    anyWeekday_ = parseField(fields[4], Field{"day-of-week", 0, 7, WEEKDAYS.data(), WEEKDAYS.size()}, weekdays_);
    // CronTime has Sunday as 0, so bit 7 is carried over to bit 0. "5-7" thereby takes in Sunday,
    // whereas "fri-sun" is 5 to 0 and throws as reversed.
    if (weekdays_.test(7)) weekdays_.set(0);
}

bool CronTab::matches(const CronTime& t) const {
    if (!minutes_.test(static_cast<std::size_t>(t.minute)) || !hours_.test(static_cast<std::size_t>(t.hour)) ||
        !months_.test(static_cast<std::size_t>(t.month)))
        return false;
    const bool day = days_.test(static_cast<std::size_t>(t.day));
    const bool weekday = weekdays_.test(static_cast<std::size_t>(t.weekday));
    // An unrestricted field has its whole range set, so the && leaves the decision to the other
    // field.
    if (anyDay_ || anyWeekday_) return day && weekday;
    return day || weekday;
}

CronTime localCronTime(double wallSeconds) {
    const auto seconds = static_cast<std::time_t>(wallSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_mon counts from 0 and CronTime from 1; tm_wday already has Sunday as 0.
    return CronTime{.minute = local.tm_min, .hour = local.tm_hour, .day = local.tm_mday, .month = local.tm_mon + 1,
                    .weekday = local.tm_wday};
}

}  // namespace utils
