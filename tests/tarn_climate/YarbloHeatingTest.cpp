// Cabinet heating on virtual time: the test writes the board temperature into the sysfs tree,
// the reader publishes it, and the fake power stack runs the cycles.

#include "tarn_climate/ClimateBench.hpp"

#include <gtest/gtest.h>

namespace {

using climatetest::BenchSetup;
using climatetest::ClimateBench;
using climatetest::Json;
using tarn::DutyCycles;

// With the defaults, heating starts at or below 5 and ends above 5 + 3 = 8. The board value is in
// the tree before the controller is built, so its first reading already decides.
BenchSetup heating(double board, double threshold = 5.0, double hysteresis = 3.0) {
    BenchSetup setup;
    setup.climate = climatetest::heatingSection(threshold, hysteresis);
    setup.boardTemperature = board;
    return setup;
}

TEST(YarbloHeating, AReadingAtOrBelowTheThresholdStartsACycle) {
    struct Case {
        double board;
        bool starts;
    };
    // Threshold 5: rounded to two decimals, 5.004 is 5.0.
    const Case cases[] = {{5.0, true}, {5.004, true}, {5.01, false}, {4.0, true},
                          {-12.5, true}, {7.0, false}};
    // A new bench per case, because a running task or a set done event would carry over into the
    // next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        ClimateBench bench(heating(c.board));
        auto& climate = bench.start();
        EXPECT_EQ(climate.heatingTask() != nullptr, c.starts);
        EXPECT_EQ(bench.stack.calls, c.starts ? 1 : 0);
        EXPECT_EQ(bench.stack.heating, c.starts);
        EXPECT_EQ(bench.log.count("Start Heating cycle."), c.starts ? 1u : 0u);
        EXPECT_EQ(bench.log.count("Heating task started."), c.starts ? 1u : 0u);
        // 5.01 and 7.0 lie between the threshold 5 and the upper limit 8, where a reading neither
        // starts nor stops heating.
        EXPECT_EQ(bench.log.count("Stop Heating cycle."), 0u);
        if (c.starts) {
            EXPECT_EQ(climate.heatingTask()->name(), "HeatingTask");
            EXPECT_EQ(bench.stack.heatingUnits, std::vector<std::string>{"PowerUnit1"});
        }
    }
}

TEST(YarbloHeating, TheCycleEndsOnlyAboveThresholdPlusHysteresis) {
    ClimateBench bench(heating(4.0));
    auto& climate = bench.start();
    ASSERT_TRUE(bench.stack.heating);
    // 8.0 is exactly 5 + 3 and still heats; 8.01 is the first value above the limit.
    bench.reading(8.0);
    EXPECT_TRUE(bench.stack.heating);
    EXPECT_EQ(bench.log.count("Stop Heating cycle."), 0u);
    bench.reading(8.01);
    EXPECT_EQ(bench.log.count("Stop Heating cycle."), 1u);
    EXPECT_FALSE(bench.stack.heating);
    EXPECT_EQ(bench.stack.log.back(),
              "Terminate heating since temperature level is above maximum heating level");
    // The controller drops the finished task and clears the event. A task left in place would
    // block the next start, and an event left set would end the next cycle at once.
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_FALSE(climate.heatingDoneEvent().is_set());
}

TEST(YarbloHeating, ChargingEndsTheCycleWithoutAReadingAndHeatingResumesAfterwards) {
    ClimateBench bench(heating(4.0));
    auto& climate = bench.start();
    ASSERT_TRUE(bench.stack.heating);
    bench.stack.disable.set();  // a charging session starts
    bench.loop.runReady();
    EXPECT_FALSE(bench.stack.heating);
    EXPECT_EQ(bench.stack.log.back(), "Terminate heating since charging session was started");
    EXPECT_EQ(climate.heatingTask(), nullptr);

    // The count of calls stays at 1, so the controller looks at the disable event itself before it
    // logs or calls the stack.
    bench.reading(3.0);  // still charging: no start, no log line
    EXPECT_EQ(bench.stack.calls, 1);
    EXPECT_EQ(bench.log.count("Start Heating cycle."), 1u);

    bench.stack.disable.clear();
    bench.reading(3.5);
    EXPECT_EQ(bench.stack.calls, 2);
    EXPECT_TRUE(bench.stack.heating);
}

// The board sensor stops answering while it heats: the last cold figure no longer holds, so the
// cycle ends and the board's fan curve runs at its hottest, as before the first reading.
TEST(YarbloHeating, ABoardSensorLostWhileHeatingEndsTheCycleAndTheFansRunAsUnread) {
    ClimateBench bench(heating(4.0));
    auto& climate = bench.start();
    ASSERT_TRUE(bench.stack.heating);
    // Entry 0 is the board's duty cycle. It is kept as a number for the comparison at the end,
    // once the recommendation has changed.
    const int cold = climate.pwmCalculator().recommendedDutyCycles()[0];
    bench.tree.remove(utils::Moxtern::TEMP_RAW);
    // One read interval is enough to end the cycle. The recommendation is renewed on the
    // calculator's own interval, hence the second advance further down.
    bench.loop.advance(tarn::Yarblo::TEMPERATURE_READ_INTERVAL);
    EXPECT_FALSE(bench.stack.heating);
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_EQ(bench.log.count("Board temperature lost. Stop Heating cycle."), 1u);
    bench.loop.advance(tarn::PwmCalculator::EVALUATION_INTERVAL);
    // An empty temperature selects the hottest breakpoint of the curve. The expected value is then
    // capped at the configured maximum duty cycle.
    const double hottest = utils::FanCurve::dutyCycleAt(tarn::PwmCalculator::BOARD_CURVE, std::nullopt);
    EXPECT_EQ(climate.pwmCalculator().recommendedDutyCycles()[0],
              std::min(static_cast<int>(hottest), climate.pwmCalculator().parameters().maxDutyCycle));
    // Rules out a pass in which the cold duty cycle already equalled the hottest one.
    EXPECT_GT(climate.pwmCalculator().recommendedDutyCycles()[0], cold);
}

TEST(YarbloHeating, ColdReadingsWhileHeatingLeaveOneTask) {
    ClimateBench bench(heating(4.0));
    auto& climate = bench.start();
    const auto task = climate.heatingTask();
    bench.reading(3.9);
    bench.reading(3.8);
    // The start line is logged for each of the three cold readings 4.0, 3.9 and 3.8, while the
    // task line appears only when a task is really created.
    EXPECT_EQ(bench.log.count("Start Heating cycle."), 3u);
    EXPECT_EQ(bench.log.count("Heating task started."), 1u);
    EXPECT_EQ(climate.heatingTask(), task);
    EXPECT_EQ(bench.stack.calls, 1);
}

TEST(YarbloHeating, AWarmReadingWhileIdleMakesTheNextCycleEndAtOnce) {
    ClimateBench bench(heating(20.0));
    auto& climate = bench.start();
    // 20 is above the limit of 8, so the controller sets the done event although nothing is
    // heating.
    EXPECT_EQ(bench.log.count("Stop Heating cycle."), 1u);  // logged with no heating at all
    EXPECT_TRUE(climate.heatingDoneEvent().is_set());
    bench.reading(21.0);
    EXPECT_EQ(bench.log.count("Stop Heating cycle."), 2u);

    // The cycle's forwarder finds the event already set, so one call gives one ended cycle. The
    // controller clears the event afterwards, which lets the reading of 3.9 heat normally.
    bench.reading(4.0);  // starts, finds the event set, ends
    EXPECT_EQ(bench.stack.calls, 1);
    EXPECT_EQ(bench.stack.cyclesEnded, 1);
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_FALSE(climate.heatingDoneEvent().is_set());

    bench.reading(3.9);  // a normal cycle
    EXPECT_EQ(bench.stack.calls, 2);
    EXPECT_TRUE(bench.stack.heating);
    EXPECT_NE(climate.heatingTask(), nullptr);
}

TEST(YarbloHeating, RefusedAndSkippedCyclesResetAndTheNextColdReadingTriesAgain) {
    ClimateBench bench(heating(4.0));
    // The refused cycle returns without an exception and without heating. The controller still has
    // to drop its task, or the reading of 3.9 would not lead to a second call.
    bench.stack.refuseProfile = true;
    auto& climate = bench.start();
    EXPECT_EQ(bench.stack.log.back(), "Failed to create a profile for heating");
    EXPECT_EQ(climate.heatingTask(), nullptr);
    bench.stack.refuseProfile = false;
    bench.reading(3.9);
    EXPECT_EQ(bench.stack.calls, 2);
    EXPECT_TRUE(bench.stack.heating);
}

TEST(YarbloHeating, Kav520xtFansRunLowWhileHeatingOtherTypesFollowTheRecommendation) {
    struct Case {
        const char* deviceType;
        DutyCycles whileHeating;
    };
    // For kav520xt only the first two duty cycles fall to 5 while heating; the third, which
    // follows the CPU, stays at 60.
    const Case cases[] = {{"kav520xt&charge", {5, 5, 60}}, {"kav410&charge", {40, 35, 60}},
                          {"dellmar&charge", {40, 35, 60}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceType);
        // Board 25 (40 %) is cold for a threshold of 30; the hottest unit at 40 (35 %); the
        // CPU at 65 (60 %).
        BenchSetup setup = heating(25.0, 30.0, 3.0);
        setup.deviceType = c.deviceType;
        setup.cpuTemperature = 65.0;
        ClimateBench bench(setup);
        // Added before build(), because the recommendation is checked right after it and needs the
        // unit's 40 degrees.
        bench.stack.addUnit("PowerUnit1", 40);
        auto& climate = bench.build();
        ASSERT_EQ(climate.pwmCalculator().recommendedDutyCycles(), (DutyCycles{40, 35, 60}));
        // The first reading has already started heating before the climate task runs, so the first
        // fan frame is written with heating on.
        ASSERT_NE(climate.heatingTask(), nullptr);
        climate.startClimateTask();
        bench.loop.runReady();
        EXPECT_EQ(*bench.can.last(), c.whileHeating);

        // 34 is above 30 + 3 = 33. From here all three device types get the plain recommendation
        // again.
        bench.reading(34.0);  // ends heating; the recommendation changes with the board
        EXPECT_EQ(climate.heatingTask(), nullptr);
        EXPECT_EQ(*bench.can.last(), (DutyCycles{76, 35, 60}));
    }
}

TEST(YarbloHeating, AFailedCycleIsLoggedResetAndTheFansLeaveTheHeatingDutyCycles) {
    BenchSetup setup = heating(25.0, 30.0, 3.0);
    setup.deviceType = "kav520xt&charge";
    setup.cpuTemperature = 65.0;
    ClimateBench bench(setup);
    // Set before start(), so the cycle of the first reading takes the failure and the flag is
    // clear for the next.
    bench.stack.failNextCycle = true;
    auto& climate = bench.start();
    EXPECT_EQ(bench.log.count("Heating task ended with an error: heating mode not accepted"), 1u);
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_FALSE(climate.heatingDoneEvent().is_set());

    // The next pass writes the recommendation unchanged and the next cold reading heats.
    bench.reading(24.0);
    EXPECT_EQ(bench.stack.calls, 2);
    EXPECT_TRUE(bench.stack.heating);
    // The duty cycles of 5 return because this device type is heating again, now with a cycle that
    // was accepted.
    EXPECT_EQ(*bench.can.last(), (DutyCycles{5, 5, 60}));
}

TEST(YarbloHeating, AnUnknownHeatingUnitFailsEachCycleWithoutBlockingTheNext) {
    BenchSetup setup = heating(4.0);
    // The fake knows only PowerUnit1 and PowerUnit2, so it throws before it starts to heat. The
    // entry has to change before the bench is constructed, since its constructor writes the
    // configuration file.
    setup.climate["HeatingPowerUnits"] = "PowerUnit9";
    ClimateBench bench(setup);
    auto& climate = bench.start();
    EXPECT_EQ(bench.log.count("Heating task ended with an error: unknown heating unit"), 1u);
    EXPECT_EQ(climate.heatingTask(), nullptr);
    bench.reading(3.9);
    EXPECT_EQ(bench.stack.calls, 2);
    // The shorter text matches both failures, one for each cold reading.
    EXPECT_EQ(bench.log.count("Heating task ended with an error"), 2u);
}

TEST(YarbloHeating, StoppingTheHeatingTaskLogsOnlyWhenOneRuns) {
    ClimateBench bench(heating(20.0));
    auto& climate = bench.start();
    // No task exists at 20 degrees, so stopping completes without a log line.
    climatetest::runToEnd(bench.loop, climate.stopHeatingTask());
    EXPECT_EQ(bench.log.count("Heating task stopped."), 0u);
    bench.reading(4.0);  // the warm reading left the event set: this cycle ends at once
    bench.reading(3.9);
    ASSERT_NE(climate.heatingTask(), nullptr);
    // Stopping a running task leaves the same state as a cycle that ended by itself: no task and a
    // cleared event.
    climatetest::runToEnd(bench.loop, climate.stopHeatingTask());
    EXPECT_EQ(bench.log.count("Heating task stopped."), 1u);
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_FALSE(climate.heatingDoneEvent().is_set());
}

}  // namespace
