// The unit's event-log lines and its data log: cells, intervals per level and buffering.

#include "NadrelTestSupport.hpp"

#include "sim/powerunit/SimPowerUnit.hpp"

#include "framework/logging/Logging.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarn;
using namespace tarntest;
using framework::LogLevel;
using S = VelkarUnitState;

namespace {

// A line with n semicolons has n + 1 cells, so 19 of them make 20; an empty line counts as one
// cell.
std::size_t cellsOf(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1;
}

// The lines written to one data logger, with their level and virtual time.
class DataLineCapture {
public:
    // Loggers are found by name, so this attaches to the same logger that the unit called
    // PowerUnit1 writes to. It has to be created before the lines of interest are written.
    DataLineCapture(framework::Loop& loop, const std::string& loggerName)
        : logger_(framework::getLogger(loggerName)), handler_(std::make_shared<Handler>(loop)) {
        logger_->addHandler(handler_);
    }
    // The logger outlives the test, so the handler is taken off again; otherwise it would go on
    // recording with a reference to a loop that is gone.
    ~DataLineCapture() { logger_->removeHandler(handler_); }
    const std::vector<LogEntry>& lines() const { return handler_->entries; }
    // Counts from `from` up to but not including `to`, so a line on the border of two adjoining
    // spans is counted once.
    std::size_t countBetween(double from, double to) const {
        std::size_t n = 0;
        for (const auto& e : handler_->entries) n += e.time >= from && e.time < to ? 1 : 0;
        return n;
    }
    framework::Logger& logger() { return *logger_; }

private:
    struct Handler : framework::LogHandler {
        explicit Handler(framework::Loop& l) : loop(l) {}
        // Copies the text, so that the entry stays valid after the record is gone, and stamps it
        // with the loop's virtual time.
        void handle(const framework::LogRecord& record) override {
            entries.push_back({record.level, std::string(record.text), loop.monotonic()});
        }
        framework::Loop& loop;
        std::vector<LogEntry> entries;
    };
    std::shared_ptr<framework::Logger> logger_;
    std::shared_ptr<Handler> handler_;
};

class NadrelLogging : public NadrelFixture {
protected:
    // Level and buffering belong to the named logger and not to the test, so a Debug level or
    // running buffer would carry over into the next one.
    void TearDown() override {
        NadrelFixture::TearDown();
        framework::getLogger("PowerUnit1Data")->setLevel(LogLevel::Info);
        framework::getLogger("PowerUnit1Data")->stopBuffering();
    }
    std::shared_ptr<sim::SimPowerUnit> makeSim() {
        return std::make_shared<sim::SimPowerUnit>(loop, sim::SimPowerUnitOptions{});
    }
    // Brings a new unit to LINKED and returns it while the fixture keeps it. The ready tasks run
    // once before the target is set.
    Nadrel& linked(const std::shared_ptr<sim::SimPowerUnit>& pu) {
        Nadrel& unit = makeUnit(pu);
        loop.runReady();
        unit.setNewState(S::LINKED);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(settleIn(unit, S::LINKED));
        return unit;
    }
};

}  // namespace

TEST_F(NadrelLogging, EventLineIsTheTopicRightAlignedInTwentyCharacters) {
    auto pu = std::make_shared<FakePowerUnit>("PowerUnit1");
    makeUnit(pu);
    // The constructor gets 24 characters and the X makes 25, five more than the field is wide.
    // Such a name has to appear in full, neither cut nor padded.
    auto longName = std::make_shared<FakePowerUnit>("PowerUnitWithALongName25");
    longName->puName += "X";
    ASSERT_EQ(longName->puName.size(), 25u);
    makeUnit(longName);
    loop.advance(0.5);
    // PowerUnit1 has ten characters, so ten blanks come before it to fill the twenty.
    EXPECT_TRUE(events.find("          PowerUnit1;State is IDLE (target state: IDLE)"));
    const auto entry = events.find("PowerUnitWithALongName25X;State is IDLE");
    ASSERT_TRUE(entry);
    // rfind with position 0 looks at the start of the text only, so 0 means that the line begins
    // with the name.
    EXPECT_EQ(entry->text.rfind("PowerUnitWithALongName25X;", 0), 0u);  // no blanks added
    // The level goes to the logger, not into the text.
    EXPECT_EQ(entry->level, LogLevel::Info);
    EXPECT_EQ(entry->text.find("INFO"), std::string::npos);
}

TEST_F(NadrelLogging, DisabledLevelWritesNothing) {
    auto pu = makeSim();
    Nadrel& unit = linked(pu);
    unit.setMaxAllowedVoltage(500.0);  // a debug line
    EXPECT_FALSE(events.find("Set maximum allowed voltage"));
    framework::getLogger(POWER_STACK_LOGGER)->setLevel(LogLevel::Warning);
    // Removes the lines written while linking, so that only the request for RELEASE could leave an
    // entry. It would log at Info, which the Warning level now holds back.
    events.clear();
    unit.setNewState(S::RELEASE);
    EXPECT_TRUE(events.entries().empty());
}

TEST_F(NadrelLogging, StateLineNamesPresentAndTargetState) {
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.runReady();
    unit.setNewState(S::LINKED);
    // Short enough to catch the unit still in INITIALIZATION, waiting for its modules.
    loop.advance(0.15);
    EXPECT_TRUE(events.find("Set target state to LINKED (current state: IDLE)"));
    EXPECT_TRUE(events.find("State is INITIALIZATION (target state: LINKED)"));
    EXPECT_TRUE(events.find("Waiting for communication to power modules to be established."));
    EXPECT_EQ(events.count("Waiting for communication"), 1u);
    // The state may be passed through many times in this second, yet the waiting line must not be
    // repeated.
    loop.advance(1.0);
    EXPECT_EQ(events.count("Waiting for communication"), 1u);  // once per entry into the state
}

TEST_F(NadrelLogging, DataLinesAtInfoEveryHalfSecondWhileActiveOnly) {
    DataLineCapture data(loop, "PowerUnit1Data");
    auto pu = makeSim();
    Nadrel& unit = makeUnit(pu);
    loop.advance(5.0);
    EXPECT_TRUE(data.lines().empty());  // IDLE: no data logging
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::LINKED));
    // Counting starts after the unit has settled, so the lines written on the way to LINKED do not
    // add to the rate.
    const double from = loop.monotonic();
    loop.advance(10.0);
    // 10 s at one line per 0.5 s gives 20; the tolerance of one covers where the first line falls
    // in the span.
    EXPECT_NEAR(static_cast<double>(data.countBetween(from, from + 10.0)), 20.0, 1.0);
    for (const auto& line : data.lines()) {
        EXPECT_EQ(line.level, LogLevel::Info);
        // The text handed to the logger has 20 cells, three fewer than a line in the data file.
        EXPECT_EQ(cellsOf(line.text), 20u) << line.text;
    }
    unit.setNewState(S::RELEASE);
    ASSERT_TRUE(settleIn(unit, S::RELEASE));
    ASSERT_TRUE(settleIn(unit, S::IDLE, 10.0));
    loop.advance(1.0);  // the pass in progress ends with its pause
    // From here on the number has to stand still: 10 s in IDLE would otherwise add about 20 lines.
    const auto count = data.lines().size();
    loop.advance(10.0);
    EXPECT_EQ(data.lines().size(), count);
}

TEST_F(NadrelLogging, DataLinesAtDebugEveryFifthOfASecondAndNoneAtWarning) {
    DataLineCapture data(loop, "PowerUnit1Data");
    data.logger().setLevel(LogLevel::Debug);
    auto pu = makeSim();
    Nadrel& unit = linked(pu);
    double from = loop.monotonic();
    loop.advance(10.0);
    // 10 s at one line per 0.2 s gives 50, again give or take one.
    EXPECT_NEAR(static_cast<double>(data.countBetween(from, from + 10.0)), 50.0, 1.0);
    EXPECT_EQ(data.lines().back().level, LogLevel::Debug);

    data.logger().setLevel(LogLevel::Warning);
    // Lets a pass that began at Debug finish before the span without lines is measured.
    loop.advance(1.0);
    from = loop.monotonic();
    loop.advance(10.0);
    EXPECT_EQ(data.countBetween(from, from + 10.0), 0u);
    (void)unit;
}

TEST_F(NadrelLogging, InfoLinesAreBufferedAfterNinetySecondsLinked) {
    DataLineCapture data(loop, "PowerUnit1Data");
    auto pu = makeSim();
    Nadrel& unit = linked(pu);
    // The first INFO pass that sees LINKED starts the clock; lines come every 0.5 s.
    loop.advance(0.5);
    const double started = loop.monotonic();
    // 89 s after the start buffering must still be off; the 2 s that follow make it 91 s, past the
    // limit of 90 s.
    loop.advance(Nadrel::LOG_BUFFER_DELAY - 1.0);
    EXPECT_FALSE(data.logger().isBuffering());
    loop.advance(2.0);
    EXPECT_TRUE(data.logger().isBuffering());
    EXPECT_LT(loop.monotonic() - started, Nadrel::LOG_BUFFER_DELAY + 1.6);

    // Leaving LINKED stops buffering on the next pass; a later stay waits a fresh 90 s.
    unit.setNewState(S::RELEASE);
    // Waits for the condition and not a fixed time, since buffering ends only when the next pass
    // sees that LINKED was left.
    ASSERT_TRUE(loop.runUntil([&] { return !data.logger().isBuffering(); }, 2.0));
    ASSERT_TRUE(settleIn(unit, S::RELEASE, 5.0));
    unit.setNewState(S::LINKED);
    ASSERT_TRUE(settleIn(unit, S::LINKED, 5.0));
    // More than 90 s have gone by since the first link. If the clock were not started anew,
    // buffering would already be on here.
    loop.advance(Nadrel::LOG_BUFFER_DELAY - 1.0);
    EXPECT_FALSE(data.logger().isBuffering());
    loop.advance(2.0);
    EXPECT_TRUE(data.logger().isBuffering());
}

TEST_F(NadrelLogging, DebugPassInterruptsBuffering) {
    DataLineCapture data(loop, "PowerUnit1Data");
    auto pu = makeSim();
    Nadrel& unit = linked(pu);
    loop.advance(Nadrel::LOG_BUFFER_DELAY + 2.0);
    // Without this the later check would pass even if buffering had never begun.
    ASSERT_TRUE(data.logger().isBuffering());
    data.logger().setLevel(LogLevel::Debug);
    // A pass at Info pauses for 0.5 s, so after 0.6 s at least one has run with the Debug level
    // and stopped the buffering.
    loop.advance(0.6);
    EXPECT_FALSE(data.logger().isBuffering());
    (void)unit;
}

TEST_F(NadrelLogging, DataFileLinesHaveAsManyCellsAsTheHeader) {
    // Sets the local time zone to UTC for the whole process; tzset() makes the C library take over
    // the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("nadrel-datalog-" + std::to_string(getpid()));
    // Clears leftovers of an earlier run with the same process id, so that the first line read is
    // the header written now.
    std::filesystem::remove_all(dir);
    // Both clocks come from the loop, so the times in the file follow the virtual time the test
    // advances.
    framework::initLogging({.dir = dir,
                            .processName = "proc",
                            .clock = {.wall = [this] { return loop.wallNow(); },
                                      .monotonic = [this] { return loop.monotonic(); }}});
    {
        auto pu = makeSim();
        pu->setLoadResistance(8.0);
        Nadrel& unit = linked(pu);
        unit.setMaxAcPower(20000);
        // 400 V at 20 A is 8000 W, below the 20000 set as AC limit, so that limit gives no reason
        // to cut the setpoint searched for at the end.
        unit.adjustSetpoint(400.0, 20.0, false);
        loop.advance(5.0);
        unit.setNewState(S::RELEASE);
        ASSERT_TRUE(settleIn(unit, S::IDLE, 20.0));
        // The units go while logging is still running, so nothing of theirs can write after the
        // flush and the shutdown below.
        units.clear();
    }
    // Lines can still be waiting in a buffer, so they are written out before the file is read.
    framework::flushLogs();
    std::ifstream in(dir / "PowerUnit1Data.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Logging ends before its directory is removed, and both happen before the first ASSERT, so
    // that a failing check leaves neither behind.
    framework::shutdownLogging();
    std::filesystem::remove_all(dir);

    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], Nadrel::_getHeader());
    const std::size_t headerCells = cellsOf(lines[0]);
    // Fixes the number itself, since the comparison below would also hold if header and lines lost
    // the same cell.
    EXPECT_EQ(headerCells, 23u);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(cellsOf(lines[i]), headerCells) << lines[i];
    // A line while charging: relay closed, enable as commanded, 400 V commanded.
    bool charging = false;
    // The semicolons at both ends make the search match whole cells. One such line is enough,
    // because the file also covers linking and release, when these values differ.
    for (const auto& line : lines) charging = charging || line.find(";True;False;400.0;20.0;True;") != std::string::npos;
    EXPECT_TRUE(charging);
}
