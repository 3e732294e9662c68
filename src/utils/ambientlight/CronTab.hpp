#pragma once
// A five-field cron schedule: "minute hour day-of-month month day-of-week". A field is "*", a
// number, a range "a-b", a step "*/n" or "a-b/n", or a comma list of these; months and week days
// also take their English three-letter names ("jan", "mon"; any letter case); week day 0 and 7
// are Sunday. As in cron, when both day fields are restricted a day matching either one matches.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// A moment on the calendar, in the charger's local time.
struct CronTime {
    int minute = 0;   // 0..59
    int hour = 0;     // 0..23
    int day = 1;      // 1..31
    int month = 1;    // 1..12
    int weekday = 0;  // 0..6, Sunday 0
};

class CronTab {
  public:
    // Throws std::invalid_argument naming the field for a text that is no five-field schedule.
    explicit CronTab(std::string_view expression);

    bool matches(const CronTime& time) const;
    const std::string& expression() const { return expression_; }

  private:
    std::string expression_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;
    std::bitset<13> months_;
    std::bitset<8> weekdays_;
    bool anyDay_ = true;
    bool anyWeekday_ = true;
};

// The local calendar time of a wall-clock instant (seconds since the epoch).
CronTime localCronTime(double wallSeconds);

}  // namespace utils
