// The climate controller's construction and its climate task: which adapter, which mode, what
// reaches the fans.

#include "tarn_climate/ClimateBench.hpp"

#include "framework/util/FeatureFlags.hpp"
#include "tarn/climate/ModbusSerialAdapter.hpp"
#include "tarn/climate/PelkFanAdapter.hpp"
#include "tarn/climate/PwmCalculator.hpp"

#include <gtest/gtest.h>

namespace {

using climatetest::BenchSetup;
using climatetest::ClimateBench;
using climatetest::Json;
using tarn::DutyCycles;
using tarn::PwmCalculator;

// The power unit type and revision come from the first configured unit. PowerUnit1 is listed first
// on purpose: sorting by name or taking the lowest number would pick PowerUnit0 and give "OTHER"
// and "A".
TEST(Yarblo, ConstructionReadsTheFirstUnitAndChoosesTheAdapterByDeviceType) {
    BenchSetup setup;
    setup.deviceType = "tw1cabinet&charge";
    setup.units = {"PowerUnit1", "PowerUnit0"};
    setup.stage = {{"PowerUnit1", {{"Type", "INFY_BEG"}, {"Revision", "B"}}},
                   {"PowerUnit0", {{"Type", "OTHER"}, {"Revision", "A"}}}};
    setup.climate = {{"MaxDutyCycle", 70}};
    ClimateBench bench(setup);
    auto& climate = bench.build();
    EXPECT_EQ(climate.pwmParameters().deviceType, "tw1cabinet&charge");
    EXPECT_EQ(climate.pwmParameters().powerUnitType, "INFY_BEG");
    EXPECT_EQ(climate.pwmParameters().powerUnitRevision, "B");
    EXPECT_EQ(climate.pwmParameters().maxDutyCycle, 70);
    // TW1 types use the serial bus even with a CAN interface.
    EXPECT_NE(dynamic_cast<tarn::ModbusSerialAdapter*>(&climate.climateAdapter()), nullptr);
    EXPECT_TRUE(climate.hasTemperatureReaders());

    // Of these three only the tw1 type may get the serial adapter. The comparison below checks
    // both directions, so a kav or dellmar type on the serial bus fails as well.
    for (const char* type : {"tw1dispenser&charge", "kav520xt&charge", "dellmar&charge"}) {
        SCOPED_TRACE(type);
        BenchSetup other;
        other.deviceType = type;
        ClimateBench b(other);
        const bool serial =
            dynamic_cast<tarn::ModbusSerialAdapter*>(&b.build().climateAdapter()) != nullptr;
        EXPECT_EQ(serial, std::string(type) == "tw1dispenser&charge");
    }
}

// A mode is set up only when it is enabled and units are configured. Heating shows as a registered
// sensor handler, ventilation as the manual flag, and no case may have both.
TEST(Yarblo, ModeSetUpNeedsEnableAndConfiguredUnits) {
    struct Case {
        const char* name;
        Json units;
        Json climate;
        bool heating;       // sensor handler registered
        bool ventilation;
    };
    // An empty unit list and a null one must act alike: neither mode is set up. The last case
    // changes only Enable in a section that works in the second case, so the flag alone explains
    // its result.
    const Case cases[] = {
        {"heating", Json::array({"PowerUnit1"}), climatetest::heatingSection(), true, false},
        {"ventilation", Json::array({"PowerUnit1"}), climatetest::ventilationSection(5, 30, 80),
         false, true},
        {"no units", Json::array(), climatetest::heatingSection(), false, false},
        {"units none", nullptr, climatetest::ventilationSection(5, 30, 80), false, false},
        {"disabled", Json::array({"PowerUnit1"}),
         [] {
             auto s = climatetest::ventilationSection(5, 30, 80);
             s["Enable"] = false;
             return s;
         }(),
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchSetup setup;
        setup.units = c.units;
        setup.climate = c.climate;
        ClimateBench bench(setup);
        auto& climate = bench.build();
        EXPECT_EQ(climate.handlesSensorMessages(), c.heating);
        EXPECT_EQ(climate.manualVentilation(), c.ventilation);
        // Without a first unit there is nothing to look up, and type and revision must stay empty
        // strings instead of making construction fail.
        if (c.units.is_null() || c.units.empty()) {
            EXPECT_EQ(climate.pwmParameters().powerUnitType, "");
            EXPECT_EQ(climate.pwmParameters().powerUnitRevision, "");
        }
    }
}

// The unit text is split at the comma alone. The blank after it stays, so the second entry is "
// PowerUnit2" with a leading space and would not equal "PowerUnit2".
TEST(Yarblo, HeatingUnitsAreSplitAtCommasAndKeptWithoutAPowerStack) {
    BenchSetup setup;
    setup.climate = climatetest::heatingSection(4.5, 2.5);
    setup.climate["HeatingPowerUnits"] = "PowerUnit1, PowerUnit2";
    // Takes the power stack away from the controller. The heating settings are still read and
    // kept, but no sensor handler is registered.
    setup.velkar = false;
    ClimateBench bench(setup);
    auto& climate = bench.build();
    EXPECT_EQ(climate.heatingUnits(), (std::vector<std::string>{"PowerUnit1", " PowerUnit2"}));
    EXPECT_EQ(climate.temperatureThreshold(), 4.5);
    EXPECT_EQ(climate.temperatureHysteresis(), 2.5);
    EXPECT_FALSE(climate.handlesSensorMessages());  // never heats without a power stack
}

// The pause is the interval less the duration, with one minute as its floor, and both times are
// held in seconds.
TEST(Yarblo, VentilationTimesComeFromMinutesWithAPauseOfAtLeastAMinute) {
    struct Case {
        int duration, interval;
        double seconds, pause;
    };
    // 5 in 30 gives 5 * 60 = 300 and (30 - 5) * 60 = 1500. 10 in 5 would give a negative pause and
    // 30 in 30 none, so both get 60. A duration of 0 leaves the whole interval, 1800, as pause.
    const Case cases[] = {{5, 30, 300, 1500}, {10, 10, 600, 60}, {10, 5, 600, 60},
                          {30, 30, 1800, 60}, {40, 30, 2400, 60}, {0, 30, 0, 1800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " in " + std::to_string(c.interval));
        BenchSetup setup;
        setup.climate = climatetest::ventilationSection(c.duration, c.interval, 55);
        ClimateBench bench(setup);
        auto& climate = bench.build();
        EXPECT_EQ(climate.ventilationDuration(), c.seconds);
        EXPECT_EQ(climate.ventilationPause(), c.pause);
        EXPECT_EQ(climate.ventilationIntensity(), 55);
    }
}

// Construction must throw on a bad section instead of running with a default. The exception type
// is left open.
TEST(Yarblo, BadConfigurationMakesConstructionFail) {
    // Each case spoils one value of a valid section: an unknown mode, a number where the unit text
    // belongs, and text where a number belongs. The second uses the ventilation mode, so the
    // heating units are checked there too.
    const Json cases[] = {
        [] { auto s = climatetest::heatingSection(); s["Mode"] = "COOLING"; return s; }(),
        [] { auto s = climatetest::ventilationSection(5, 30, 80); s["HeatingPowerUnits"] = 3;
             return s; }(),
        [] { auto s = climatetest::heatingSection(); s["TemperatureThreshold"] = "cold";
             return s; }(),
    };
    for (const auto& climate : cases) {
        SCOPED_TRACE(climate.dump());
        BenchSetup setup;
        setup.climate = climate;
        ClimateBench bench(setup);
        EXPECT_ANY_THROW(bench.build());
    }
}

TEST(Yarblo, UnderDockerNoReaderRunsAndNothingIsWrittenBeforeTheFirstSignal) {
    // The override lasts until the end of the test's scope, so it covers both construction and
    // start.
    framework::FeatureFlags::ScopedOverride docker("DOCKER", true);
    ClimateBench bench;
    auto& climate = bench.start();
    climate.startClimateTask();  // a second start changes nothing
    // start() has already started the task. Comparing the handle before and after another call
    // shows that the running task is kept and not replaced.
    const auto task = climate.climateTask();
    climate.startClimateTask();
    EXPECT_EQ(climate.climateTask(), task);
    EXPECT_EQ(task->name(), "ClimateTask");
    EXPECT_FALSE(climate.hasTemperatureReaders());
    // Stops just short of the first evaluation. The remaining 0.01 s below is what triggers it, so
    // the write is pinned to the interval and not merely to some later time.
    bench.loop.advance(PwmCalculator::EVALUATION_INTERVAL - 0.01);
    EXPECT_TRUE(bench.can.writes.empty());
    // The calculator's first evaluation, nothing read: every fan at its curve's top, capped.
    bench.loop.advance(0.01);
    ASSERT_EQ(bench.can.writes.size(), 1u);
    EXPECT_EQ(bench.can.writes[0].dutyCycles, (DutyCycles{100, 95, 100}));
}

// Only a changed triple is written. Each step changes one input and expects just the matching fan
// value to move.
TEST(Yarblo, TheFansFollowTheRecommendationWithoutDuplicates) {
    BenchSetup setup;
    setup.units = Json::array();
    setup.velkar = false;
    setup.boardTemperature = 25.0;
    setup.cpuTemperature = 65.0;
    ClimateBench bench(setup);
    bench.start();
    // Board 25: 40 %; no power units: the board temperature on the second curve, 15 %; CPU 65:
    // 60 %.
    ASSERT_FALSE(bench.can.writes.empty());
    EXPECT_EQ(*bench.can.last(), (DutyCycles{40, 15, 60}));
    const auto writes = bench.can.writes.size();
    // The loop keeps running through this time, so an unconditional write on each evaluation would
    // raise the count.
    bench.loop.advance(120.0);  // nothing changes, nothing is written again
    EXPECT_EQ(bench.can.writes.size(), writes);
    // Board 30 lifts the first value from 40 to 60, while the second stays at 15.
    bench.reading(30.0);
    EXPECT_EQ(*bench.can.last(), (DutyCycles{60, 15, 60}));
    // This changes only the source value. The 30 s that follow give the reader and the calculator
    // time to pick it up; bench.reading() needs no such step because it moves the time itself.
    bench.tree.setCpuTemperature(90.0);
    bench.loop.advance(30.0);
    EXPECT_EQ(*bench.can.last(), (DutyCycles{60, 15, 100}));
}

// The cap is applied to all three outputs. Without it the CPU fan alone would reach 100 at 90
// degrees, and board 30 already asks for 60 in the test above.
TEST(Yarblo, MaxDutyCycleCapsEveryOutput) {
    BenchSetup setup;
    setup.climate = {{"MaxDutyCycle", 50}};
    setup.boardTemperature = 35.0;
    setup.cpuTemperature = 90.0;
    ClimateBench bench(setup);
    bench.stack.addUnit("PowerUnit1", 80);
    bench.start();
    EXPECT_EQ(*bench.can.last(), (DutyCycles{50, 50, 50}));
}

// One failed write must not end the climate task: the pass is logged as failed and the next
// changed recommendation is written as usual.
TEST(Yarblo, AFanWriteThatFailsIsLoggedAndTheFansKeepFollowing) {
    BenchSetup setup;
    setup.boardTemperature = 25.0;
    ClimateBench bench(setup);
    // Makes a single send fail. It has to be set before start(), because the first write happens
    // there.
    bench.can.failSends = 1;
    bench.start();
    EXPECT_EQ(bench.log.count("Climate control pass failed: CAN send failed"), 1u);
    EXPECT_TRUE(bench.can.writes.empty());
    EXPECT_FALSE(bench.climate->climateTask()->done());
    // Board 30 moves the first value from 40 to 60. The one recorded write is this new triple; the
    // failed one does not appear in the list.
    bench.reading(30.0);
    ASSERT_EQ(bench.can.writes.size(), 1u);
    EXPECT_EQ(bench.can.writes[0].dutyCycles[0], 60);
}

// Three rounds of recommendations meet a missing interface, yet the message appears once, and the
// absence is not treated as a failed pass.
TEST(Yarblo, WithoutCanNothingIsWrittenAndThatIsSaidOnce) {
    BenchSetup setup;
    setup.can = false;
    ClimateBench bench(setup);
    bench.start();
    bench.reading(30.0);
    bench.reading(35.0);
    EXPECT_EQ(bench.log.count("No CAN interface: fan duty cycles are not written"), 1u);
    EXPECT_EQ(bench.log.count("Climate control pass failed"), 0u);
}

// The inputs are those of the CAN test above, so the same 40, 15, 60 must arrive, in the same
// order and without scaling. The CAN interface is present and must stay unused.
TEST(Yarblo, TheSerialAdapterSendsTheTripleAsTheRecommendation) {
    BenchSetup setup;
    setup.deviceType = "tw1dispenser&charge";
    setup.boardTemperature = 25.0;
    setup.cpuTemperature = 65.0;
    setup.units = Json::array();
    setup.velkar = false;
    ClimateBench bench(setup);
    bench.start();
    ASSERT_FALSE(bench.serialWrites.empty());
    EXPECT_EQ(bench.serialWrites.back(), (std::vector<int>{40, 15, 60}));
    EXPECT_TRUE(bench.can.writes.empty());
}

// Stopping has to finish a task that is only waiting for its next signal, and the task must then
// report itself as cancelled and not just as done.
TEST(Yarblo, StoppingTheClimateTaskWhileItWaitsEndsItCancelled) {
    ClimateBench bench;
    auto& climate = bench.start();
    // The stop is itself work for the loop and takes effect only when run to its end.
    climatetest::runToEnd(bench.loop, climate.stopClimateTask());
    EXPECT_TRUE(climate.climateTask()->done());
    EXPECT_TRUE(climate.climateTask()->cancelled());
    const auto writes = bench.can.writes.size();
    // A changed board temperature would cause a write if the task still listened.
    bench.reading(35.0);
    EXPECT_EQ(bench.can.writes.size(), writes);
}

}  // namespace
