// Timed ventilation on virtual time: the timetable's writes, its stop while the power units are
// in use and a fresh start afterwards.

#include "tarn_climate/ClimateBench.hpp"

#include <gtest/gtest.h>

namespace {

using climatetest::BenchSetup;
using climatetest::ClimateBench;
using tarn::DutyCycles;

// The board temperature is set so that the calculator has something to recommend; a triple that
// came from it would differ from the timetable's.
BenchSetup ventilation(int duration, int interval, int intensity) {
    BenchSetup setup;
    setup.climate = climatetest::ventilationSection(duration, interval, intensity);
    setup.boardTemperature = 25.0;
    return setup;
}

// Pairing each write with its time lets one comparison check the order, the moments and the number
// of writes, so an extra write fails as well.
std::vector<std::pair<double, DutyCycles>> timeline(const ClimateBench& bench) {
    std::vector<std::pair<double, DutyCycles>> t;
    for (const auto& w : bench.can.writes) t.emplace_back(w.time, w.dutyCycles);
    return t;
}

TEST(YarbloVentilation, TheTimetableAlternatesVentilationAndPause) {
    struct Case {
        int duration, interval, intensity;
        double on, off;
    };
    // In the last case the duration exceeds the interval, so the pause falls back to its minimum
    // of 60 s, the same as for 10 in 10.
    const Case cases[] = {{5, 30, 80, 300, 1500}, {10, 10, 45, 600, 60}, {10, 5, 45, 600, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " in " + std::to_string(c.interval));
        ClimateBench bench(ventilation(c.duration, c.interval, c.intensity));
        bench.start();
        // The intensity goes to the first two outputs; the third stays 0 in both phases.
        const DutyCycles on{c.intensity, c.intensity, 0};
        const DutyCycles off{0, 0, 0};
        // Two full periods and one second more. For 5 in 30 that is 2 * 1800 + 1 = 3601 s: the
        // write at 3600 is included, the next one at 3900 is not.
        bench.loop.advance(2 * (c.on + c.off) + 1.0);
        using Entry = std::pair<double, DutyCycles>;
        EXPECT_EQ(timeline(bench),
                  (std::vector<Entry>{{0.0, on},
                                      {c.on, off},
                                      {c.on + c.off, on},
                                      {2 * c.on + c.off, off},
                                      {2 * (c.on + c.off), on}}));
        // One start for several periods shows that a single task runs the whole timetable.
        EXPECT_EQ(bench.log.count("Manual ventilation task started."), 1u);
        EXPECT_EQ(bench.climate->ventilationTask()->name(), "ManualVentilationTask");
    }
}

// The two readings take 60 s together, well inside the 300 s of ventilation, so the first write
// must still be the only one.
TEST(YarbloVentilation, ChangingReadingsNeitherRestartNorOverrideTheTimetable) {
    ClimateBench bench(ventilation(5, 30, 80));
    bench.start();
    bench.reading(30.0);
    bench.reading(35.0);
    EXPECT_EQ(bench.can.writes.size(), 1u);  // the calculator's triples are not written
    EXPECT_EQ(bench.log.count("Manual ventilation task started."), 1u);
}

// The use of the units is looked at only when the calculator signals. Setting or clearing the
// event alone therefore changes nothing until the next reading.
TEST(YarbloVentilation, PowerUnitsInUseStopItAtTheNextSignalAndAFreshTimetableFollows) {
    ClimateBench bench(ventilation(5, 30, 80));
    auto& climate = bench.start();
    bench.loop.advance(60.0);  // ventilating
    bench.stack.disable.set();
    bench.loop.runReady();
    EXPECT_NE(climate.ventilationTask(), nullptr);  // not before the calculator's signal

    bench.reading(30.0);  // the signal
    EXPECT_EQ(climate.ventilationTask(), nullptr);
    EXPECT_EQ(bench.log.count("Manual ventilation task stopped."), 1u);
    // The fans keep the last value written, here the ventilation intensity, as the stop does not
    // switch them off.
    EXPECT_EQ(*bench.can.last(), (DutyCycles{80, 80, 0}));  // the stop writes nothing
    // A whole period of 300 + 1500 s. A timetable still running would have written in that time.
    bench.loop.advance(1800.0);
    EXPECT_EQ(bench.can.writes.size(), 1u);

    bench.reading(35.0);  // still in use: stopping again is silent
    EXPECT_EQ(bench.log.count("Manual ventilation task stopped."), 1u);

    bench.stack.disable.clear();
    // A reading reaches the controller 30 s later on the loop's clock, so the new timetable must
    // begin at that moment. The time has to be taken before the reading moves it.
    const double restart = bench.loop.monotonic() + 30.0;
    bench.reading(30.0);
    ASSERT_NE(climate.ventilationTask(), nullptr);
    ASSERT_EQ(bench.can.writes.size(), 2u);
    EXPECT_EQ(bench.can.writes[1].time, restart);  // a new timetable, starting with ventilation
    EXPECT_EQ(bench.can.writes[1].dutyCycles, (DutyCycles{80, 80, 0}));
    // The pause is due 300 s after the restart, which shows that the old timetable's phase is not
    // carried on.
    bench.loop.advance(300.0);
    EXPECT_EQ(bench.can.writes.back().time, restart + 300.0);
    EXPECT_EQ(bench.can.writes.back().dutyCycles, (DutyCycles{0, 0, 0}));
}

// With no stack there is no disable event to look at, so the timetable runs on whatever the
// bench's own event says.
TEST(YarbloVentilation, WithoutAPowerStackTheTimetableIsNeverStopped) {
    BenchSetup setup = ventilation(5, 30, 80);
    setup.velkar = false;
    ClimateBench bench(setup);
    auto& climate = bench.start();
    bench.stack.disable.set();  // not the controller's: it has none
    bench.reading(30.0);
    EXPECT_NE(climate.ventilationTask(), nullptr);
    EXPECT_EQ(bench.log.count("Manual ventilation task stopped."), 0u);
}

TEST(YarbloVentilation, AFailedWriteEndsTheTimetableAndTheNextSignalStartsANewOne) {
    ClimateBench bench(ventilation(5, 30, 80));
    auto& climate = bench.start();
    // Set after start(), so the opening ventilation write succeeds and the failure hits the write
    // at 300 s.
    bench.can.failSends = 1;
    bench.loop.advance(300.0);  // the pause write fails
    EXPECT_EQ(bench.log.count("Manual ventilation task ended with an error: CAN send failed"), 1u);
    // The handle must be cleared after the error; the next signal starts a timetable only because
    // none is left.
    EXPECT_EQ(climate.ventilationTask(), nullptr);

    // As after a stop, the new timetable begins with ventilation at the signal's time and does not
    // retry the failed pause.
    const double restart = bench.loop.monotonic() + 30.0;
    bench.reading(30.0);
    ASSERT_NE(climate.ventilationTask(), nullptr);
    EXPECT_EQ(bench.can.writes.back().time, restart);
    EXPECT_EQ(bench.can.writes.back().dutyCycles, (DutyCycles{80, 80, 0}));
    EXPECT_EQ(bench.log.count("Manual ventilation task started."), 2u);
}

TEST(YarbloVentilation, StoppingWithoutATaskLogsNothing) {
    ClimateBench bench(ventilation(5, 30, 80));
    // Built but not started, so no timetable exists and the stop must return without a message.
    auto& climate = bench.build();
    climatetest::runToEnd(bench.loop, climate.stopVentilationTask());
    EXPECT_EQ(bench.log.count("Manual ventilation task stopped."), 0u);
}

}  // namespace
