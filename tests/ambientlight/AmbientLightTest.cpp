// The cron schedule parser and the ambient light controls on the virtual clock.

#include "utils/ambientlight/AmbientLightControls.hpp"

#include "domain/WebCommandMessages.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using utils::CronTab;
using utils::CronTime;

TEST(CronTab, FieldsListsRangesStepsAndNames) {
    struct Case {
        const char* expression;
        CronTime time;
        bool matches;
    } cases[] = {
        {"* * * * *", {.minute = 17, .hour = 3, .day = 9, .month = 5, .weekday = 4}, true},
        {"30 18 * * *", {.minute = 30, .hour = 18}, true},
        {"30 18 * * *", {.minute = 31, .hour = 18}, false},
        {"0,15,30,45 * * * *", {.minute = 45}, true},
        {"*/20 * * * *", {.minute = 40}, true},
        {"*/20 * * * *", {.minute = 50}, false},
        {"0 6-22/4 * * *", {.minute = 0, .hour = 18}, true},
        {"0 6-22/4 * * *", {.minute = 0, .hour = 20}, false},
        {"0 0 * DEC sun", {.month = 12, .weekday = 0}, true},
        {"0 0 * * 7", {.weekday = 0}, true},
        {"0 0 * * mon-fri", {.weekday = 6}, false},
        // Both day fields restricted: either one matches.
        {"0 0 1 * mon", {.day = 1, .weekday = 3}, true},
        {"0 0 1 * mon", {.day = 2, .weekday = 1}, true},
        {"0 0 1 * mon", {.day = 2, .weekday = 3}, false},
        {"0 0 1 * *", {.day = 2, .weekday = 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CronTab(c.expression).matches(c.time), c.matches) << c.expression;
}

TEST(CronTab, ATextThatIsNoScheduleIsRefusedNamingTheField) {
    struct Case {
        const char* expression;
        const char* mentions;
    } cases[] = {
        {"* * * *", "five fields"}, {"60 * * * *", "minute"}, {"* 24 * * *", "hour"},
        {"* * 0 * *", "day-of-month"}, {"* * * foo *", "month"}, {"* * * * 8", "day-of-week"},
        {"5-1 * * * *", "reversed"}, {"*/0 * * * *", "minute"}, {"x * * * *", "minute"}, {"1,,2 * * * *", "empty"},
    };
    for (const auto& c : cases) {
        try {
            CronTab tab(c.expression);
            ADD_FAILURE() << c.expression << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.expression << ": " << e.what();
        }
    }
}

// 2024-05-01 (a Wednesday) 00:00:00 UTC, and the calendar in UTC for the tests.
constexpr double MAY_FIRST = 1714521600.0;
CronTime utcTime(double wallSeconds) {
    const auto days = std::chrono::sys_days{} + std::chrono::days(static_cast<long long>(std::floor(wallSeconds / 86400)));
    const std::chrono::year_month_day date{days};
    const auto inDay = static_cast<int>(wallSeconds - std::floor(wallSeconds / 86400) * 86400);
    return CronTime{.minute = inDay / 60 % 60, .hour = inDay / 3600, .day = static_cast<int>(unsigned(date.day())),
                    .month = static_cast<int>(unsigned(date.month())),
                    .weekday = static_cast<int>(std::chrono::weekday{days}.c_encoding())};
}

TEST(ProfileAmbientLightControl, StartsWithTheLatestMatchThenFollowsTheMinutes) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    loop.setVirtualWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(long(MAY_FIRST) + 20 * 3600));
    utils::ProfileAmbientLightControl::Entries entries;
    entries.emplace_back(CronTab("0 19 * * *"), 80);   // evening
    entries.emplace_back(CronTab("30 20 * * *"), 40);  // night
    entries.emplace_back(CronTab("0 6 * * *"), 0);     // morning
    utils::ProfileAmbientLightControl control(loop, std::move(entries), utcTime);
    EXPECT_EQ(control.level(), 80);  // 19:00 matched an hour ago
    loop.advance(29 * 60 + 30);
    EXPECT_EQ(control.level(), 80);
    loop.advance(60);
    EXPECT_EQ(control.level(), 40);
    loop.advance(10 * 3600);
    EXPECT_EQ(control.level(), 0);

    utils::ProfileAmbientLightControl empty(loop, {}, utcTime);
    EXPECT_EQ(empty.level(), std::nullopt);
}

TEST(SensorAmbientLightControl, FullBelowTheThresholdOffAtOrAbove) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router(loop);
    auto mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    utils::SensorAmbientLightControl control(router, 100);
    for (const auto& [reading, level] : {std::pair{20, 100}, {100, 0}, {99, 100}}) {
        router.send(domain::AmbientLightSensorMessage{.channel0 = reading, .channel1 = 0});
        loop.runReady();
        EXPECT_EQ(control.level(), level) << reading;
    }
    mail->cancel();
    loop.runReady();
}

TEST(SunCycleAmbientLightControl, SunTimesAndTheLightAroundThem) {
    // Berlin: sunrise about 02:43 and sunset 19:33 UTC on 2024-06-21; 07:15 and 14:54 on 2024-12-21.
    struct Case {
        double day;
        double rise;
        double set;
    } cases[] = {{1718928000.0, 2 * 3600 + 43 * 60, 19 * 3600 + 33 * 60}, {1734739200.0, 7 * 3600 + 15 * 60, 14 * 3600 + 54 * 60}};
    for (const auto& c : cases) {
        const auto sun = utils::SunCycleAmbientLightControl::sunTimes(c.day + 43200, 52.52, 13.405);
        ASSERT_TRUE(sun.riseSet);
        EXPECT_NEAR(sun.riseSet->first - c.day, c.rise, 240.0);
        EXPECT_NEAR(sun.riseSet->second - c.day, c.set, 240.0);
    }
    // Tromsø: polar night in December, polar day in June.
    EXPECT_TRUE(utils::SunCycleAmbientLightControl::sunTimes(1734739200.0, 69.65, 18.96).polarNight);
    const auto june = utils::SunCycleAmbientLightControl::sunTimes(1718928000.0, 69.65, 18.96);
    EXPECT_FALSE(june.riseSet);
    EXPECT_FALSE(june.polarNight);

    framework::Loop loop{framework::Loop::Mode::Virtual};
    loop.setVirtualWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(1734739200 + 12 * 3600));
    // Light on 30 minutes after sunset until 15 minutes before sunrise.
    utils::SunCycleAmbientLightControl control(loop, 52.52, 13.405, 30, -15);
    EXPECT_EQ(control.level(), 0);
    loop.advance(3 * 3600 + 50 * 60);  // 15:50 UTC, sunset + 56 min
    EXPECT_EQ(control.level(), 100);
    EXPECT_TRUE(control.onAt(1734739200.0 + 14 * 3600 + 54 * 60 + 31 * 60));
    EXPECT_FALSE(control.onAt(1734739200.0 + 14 * 3600 + 54 * 60 + 20 * 60));
}

}  // namespace
