// The register check on a plug's readings over time: what its power could deliver bounds a rise
// (its maximum while it delivers, nothing while it is idle), a reading may come late, a stalled
// register catches up, a coarse one steps, one odd reading is ignored and a register that stays
// wrong is a fault.

#include "domain/EnergyRegisterCheck.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using domain::EnergyRegisterCheck;
using Verdict = EnergyRegisterCheck::Verdict;

constexpr double DC = 50000.0;

struct Step {
    double at;
    double reading;
    bool delivering;
    Verdict expected;
};

struct Case {
    const char* name;
    double start;
    // Seconds before the start the plug may have delivered (what is not known of them).
    double priorSeconds;
    std::vector<Step> steps;
};

// Readings every `every` seconds from `from` to `to`, rising by `whPerStep`, all good.
std::vector<Step> steady(double from, double to, double every, double first, double whPerStep,
                         bool delivering) {
    std::vector<Step> out;
    double reading = first;
    for (double t = from; t <= to; t += every, reading += whPerStep)
        out.push_back({t, reading, delivering, Verdict::GOOD});
    return out;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EnergyRegisterCheck, ARiseIsBoundedByWhatThePlugCouldDeliverSinceTheLastGoodReading) {
    // 50 kW for one second: 13.9 Wh.
    const double perSecond = DC / 3600.0;
    const Case cases[] = {
        {"a jump on a plug idle for two hours", 5000.0, 0.0,
         steady(1, 7200, 1, 5000, 0, false) +
             std::vector<Step>{{7201, 6000, false, Verdict::IGNORED},
                               {7202, 6000, false, Verdict::IGNORED},
                               {7232, 6000, false, Verdict::FAULT}}},
        {"a jump of 1000 Wh one second into a transaction", 5000.0, 0.0,
         {{1, 6000, true, Verdict::IGNORED}, {2, 5030, true, Verdict::GOOD}}},
        {"a jump while charging at 50 kW, the register true again", 5000.0, 0.0,
         steady(1, 120, 1, 5000, perSecond, true) +
             std::vector<Step>{{121, 5000 + 120 * perSecond + 2000, true, Verdict::IGNORED},
                               {122, 5000 + 121 * perSecond, true, Verdict::GOOD}}},
        {"a jump of 100 kWh while charging stays: a fault", 5000.0, 0.0,
         steady(1, 60, 1, 5000, perSecond, true) +
             std::vector<Step>{{61, 105000, true, Verdict::IGNORED},
                               {80, 105000, true, Verdict::IGNORED},
                               {91, 105000, true, Verdict::FAULT}}},
        {"a register stalled for ten minutes of charging catches up", 5000.0, 0.0,
         steady(1, 600, 1, 5000, 0, true) +
             std::vector<Step>{{601, 5000 + 600 * perSecond, true, Verdict::GOOD}}},
        {"a coarse register steps by 1000 Wh after 20 minutes of charging", 5000.0, 0.0,
         steady(1, 1199, 1, 5000, 0, true) + std::vector<Step>{{1200, 6000, true, Verdict::GOOD}}},
        // The last seconds of the transfer come with a reading taken before they were seen: up to
        // the register's period (and a margin) before.
        {"a late reading after the transfer ended", 5000.0, 0.0,
         steady(1, 100, 1, 5000, perSecond, true) +
             std::vector<Step>{{101, 5000 + 99 * perSecond, false, Verdict::GOOD},
                               {130, 5000 + 105 * perSecond, false, Verdict::GOOD}}},
        {"a reading of a meter read every 20 s comes a minute late", 5000.0, 0.0,
         steady(20, 100, 20, 5000, 20 * perSecond, true) +
             std::vector<Step>{{120, 5000 + 4 * 20 * perSecond, false, Verdict::GOOD},
                               {130, 5000 + 140 * perSecond, false, Verdict::GOOD}}},
        {"a reading late beyond the register's period", 5000.0, 0.0,
         steady(1, 100, 1, 5000, perSecond, true) +
             std::vector<Step>{{101, 5000 + 99 * perSecond, false, Verdict::GOOD},
                               {130, 5000 + 140 * perSecond, false, Verdict::IGNORED}}},
        // Readings every second: the rise since the last one is a few seconds' worth at most.
        {"a jump of 1000 Wh while charging at 50 kW", 5000.0, 0.0,
         steady(1, 120, 1, 5000, perSecond, true) +
             std::vector<Step>{{121, 5000 + 120 * perSecond + 1000, true, Verdict::IGNORED},
                               {122, 5000 + 121 * perSecond, true, Verdict::GOOD}}},
        {"a register rising in 100 Wh steps at 50 kW", 5000.0, 0.0,
         steady(1, 300, 1, 5000, 0, true) + steady(301, 601, 7.5, 5100, 100, true)},
        // Beyond what the transfer and the reading delay before the last rise could give.
        {"a jump long after the transfer ended", 5000.0, 0.0,
         steady(1, 100, 1, 5000, perSecond, true) +
             steady(101, 400, 1, 5000 + 99 * perSecond, 0, false) +
             std::vector<Step>{{401, 5000 + 99 * perSecond + 1500, false, Verdict::IGNORED}}},
        {"a session recovered an hour after its last stored reading", 5000.0, 3600.0,
         {{1, 40000, false, Verdict::GOOD}, {2, 40000, false, Verdict::GOOD}}},
        {"one low reading", 5000.0, 0.0,
         {{1, 5010, true, Verdict::GOOD}, {2, 0, true, Verdict::IGNORED}, {3, 5030, true, Verdict::GOOD}}},
        {"a reading below the last good one stays: a fault", 5000.0, 0.0,
         {{1, 5010, true, Verdict::GOOD}, {2, 10, true, Verdict::IGNORED},
          {31, 10, true, Verdict::IGNORED}, {32, 10, true, Verdict::FAULT}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnergyRegisterCheck check;
        check.reset(c.start, 0.0, DC, c.priorSeconds);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at);
            EXPECT_EQ(check.accepts(step.reading, step.at, DC, step.delivering),
                      step.expected == Verdict::GOOD);
            ASSERT_EQ(check.take(step.reading, step.at, DC, step.delivering), step.expected);
        }
    }
}

// Readings many times a second keep the check's memory bounded and its verdicts sound.
TEST(EnergyRegisterCheck, FrequentReadingsKeepItsSamplesBounded) {
    EnergyRegisterCheck check;
    check.reset(0.0, 0.0, DC, 0.0);
    double reading = 0.0;
    for (int i = 1; i <= 20000; ++i) {
        reading += DC / 3600.0 / 100.0;
        ASSERT_EQ(check.take(reading, i / 100.0, DC, true), Verdict::GOOD) << i;
    }
    // Idle from here: what may still come is the reading delay's before the last rise (its
    // margin and twice the register's period: about 11.5 s, 340 Wh at 50 kW), however long the
    // plug stays idle.
    for (int i = 1; i <= 20000; ++i) check.take(reading, 200.0 + i / 100.0, DC, false);
    EXPECT_TRUE(check.accepts(reading + 300.0, 400.5, DC, false));
    EXPECT_FALSE(check.accepts(reading + 400.0, 400.5, DC, false));
    EXPECT_FALSE(check.accepts(reading + 400.0, 4000.0, DC, false));
}

}  // namespace
