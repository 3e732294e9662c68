/*
 * Data loggers are driven here on a virtual clock, and the CSV files they leave are read back line
 * by line. A record passes from write() either straight to the file or, while buffering is on,
 * into a held list that is written out when the oldest line is due, the list is full, or buffering
 * is stopped, interrupted or flushed. Most tests create the logger directly through make(), while
 * the last two go through getLogger() and setHeader(). Time moves only through loop.advance(), so
 * the expected timestamps are exact.
 */
#include "framework/logging/DataLogger.hpp"

#include "framework/logging/Logger.hpp"
#include "framework_logging/LogTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace framework {
namespace {

using testing::countOf;
using testing::LogFixture;
using testing::readLines;
using testing::readText;

const std::string kHeader = "Date;Time;RngTime;fComVoltage;isReady";

class LoggingDataLogger : public LogFixture {
protected:
    std::filesystem::path file() const { return dir / "Unit1Data.csv"; }
    // The header is set before the logger is handed out, so tests can write at once. Passing false
    // for withCallLater leaves the logger without a way to schedule its own check, so due lines
    // depend on tick() or the next write.
    std::unique_ptr<DataLogger> make(DataLoggerOptions options = {}, bool withCallLater = true) {
        LogClock c = clock();
        if (!withCallLater) c.callLater = nullptr;
        auto logger = std::make_unique<DataLogger>(file(), std::move(c), options);
        logger->setHeader(kHeader);
        return logger;
    }
    std::vector<std::string> lines() const { return readLines(file()); }
};

TEST_F(LoggingDataLogger, WritesHeaderOnceThenLinesWithDateTimeAndRunningTime) {
    auto logger = make();
    // The clock starts at 17:44:05.123, so 12.5 s later the line reads 17:44:17.623 with a running
    // time of 12.500. Another 0.25 s gives 17:44:17.873 and 12.750.
    loop.advance(12.5);
    logger->write("400.0;True");
    loop.advance(0.25);
    logger->write("5.0;False");
    const auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], kHeader);
    EXPECT_EQ(l[1], "2026-12-18;17:44:17.623;12.500;400.0;True");
    EXPECT_EQ(l[2], "2026-12-18;17:44:17.873;12.750;5.0;False");
}

TEST_F(LoggingDataLogger, ReopeningAFileWithTheSameHeaderAppendsWithoutASecondHeader) {
    // The temporary logger is destroyed at the end of the statement, so the next make() opens a
    // file that already holds a header and one record.
    make()->write("1;True");
    make()->write("2;True");
    const auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], kHeader);
    EXPECT_EQ(countOf(readText(file()), kHeader), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Unit1Data.1.csv"));
}

TEST_F(LoggingDataLogger, AnotherHeaderStartsANewFileAndKeepsTheOldOne) {
    auto logger = make();
    logger->write("1;True");
    // A header may span several rows. The whole text has to match what the file starts with, not
    // just its first line.
    const std::string twoRows = ";;;C1;\nDate;Time;RngTime;a;b";
    logger->setHeader(twoRows);
    logger->write("x;y");
    // The running time is 0.000 because the loop has not been advanced since the logger was made.
    EXPECT_EQ(readText(file()), twoRows + "\n2026-12-18;17:44:05.123;0.000;x;y\n");
    const auto old = readLines(dir / "Unit1Data.1.csv");
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0], kHeader);

    // A file that starts with something else is moved aside too, never appended to.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(file()) << "Date;Time;RngTime;older\n1;2;3;4\n"; }
    make()->write("5;True");
    EXPECT_EQ(lines().front(), kHeader);
    EXPECT_EQ(readLines(dir / "Unit1Data.1.csv").front(), "Date;Time;RngTime;older");
}

TEST_F(LoggingDataLogger, RotatedFilesEachStartWithTheHeader) {
    auto logger = make({.maxFileBytes = 400, .backupFiles = 2});
    // Each record takes 37 or 38 bytes with its line end, about 1,510 bytes for all 40. Three
    // files of at most 400 bytes cannot hold that, so the oldest records must be dropped and no
    // fourth file may appear.
    for (int i = 0; i < 40; ++i) logger->write(std::to_string(i) + ";True");
    for (const char* name : {"Unit1Data.csv", "Unit1Data.1.csv", "Unit1Data.2.csv"}) {
        const auto l = readLines(dir / name);
        ASSERT_FALSE(l.empty()) << name;
        EXPECT_EQ(l.front(), kHeader) << name;
        EXPECT_EQ(countOf(readText(dir / name), kHeader), 1u) << name;
        // The limit includes the header, so rotation has to count it along with the records.
        EXPECT_LE(std::filesystem::file_size(dir / name), 400u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Unit1Data.3.csv"));
    EXPECT_NE(lines().back().find(";39;True"), std::string::npos);
}

TEST_F(LoggingDataLogger, LineBreaksInARecordBecomeBlanks) {
    // Each line break character becomes one blank, so "\r\n" leaves two between b and c. A raw
    // break would split one record into two CSV rows.
    make()->write("a\nb\r\nc");
    EXPECT_EQ(lines().back(), "2026-12-18;17:44:05.123;0.000;a b  c");
}

TEST_F(LoggingDataLogger, HeldLinesReachTheFileWhenTheOldestIsDueOnVirtualTime) {
    auto logger = make({.maxHoldSeconds = 60.0});
    logger->write("before");
    logger->startBuffering();
    EXPECT_TRUE(logger->isBuffering());
    logger->write("held1");
    loop.advance(30.0);
    logger->write("held2");
    EXPECT_EQ(lines().size(), 2u);  // header and "before"
    EXPECT_EQ(logger->heldLines(), 2u);
    // This brings the clock to 59.9 s after held1, just short of the 60 s limit, so the file must
    // still be unchanged.
    loop.advance(29.9);
    EXPECT_EQ(lines().size(), 2u);
    loop.advance(0.1);  // 60 s after the first held line: the scheduled check writes them
    const auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    // Held lines keep the time of the moment they were handed over.
    EXPECT_EQ(l[2], "2026-12-18;17:44:05.123;0.000;held1");
    // held2 is only 30 s old here but goes out with held1: once the oldest line is due, the whole
    // buffer is written, which keeps the records in order.
    EXPECT_EQ(l[3], "2026-12-18;17:44:35.123;30.000;held2");
    EXPECT_EQ(logger->heldLines(), 0u);
    EXPECT_TRUE(logger->isBuffering());
}

TEST_F(LoggingDataLogger, WithoutASchedulerTickAndTheNextWriteFlushDueLines) {
    auto logger = make({.maxHoldSeconds = 10.0}, false);
    logger->startBuffering();
    logger->write("a");
    loop.advance(9.0);
    // At 9 s the line is younger than the 10 s limit, so this tick leaves it held. The tick at
    // exactly 10 s writes it, so the limit itself counts as due.
    logger->tick();
    EXPECT_EQ(logger->heldLines(), 1u);
    loop.advance(1.0);
    logger->tick();
    EXPECT_EQ(logger->heldLines(), 0u);
    EXPECT_EQ(lines().size(), 2u);

    logger->write("b");
    loop.advance(10.0);
    // The new record joins the buffer before the flush, so the file grows from two lines to four.
    logger->write("c");  // the oldest held line is due: both go out
    EXPECT_EQ(logger->heldLines(), 0u);
    EXPECT_EQ(lines().size(), 4u);
}

TEST_F(LoggingDataLogger, AFullBufferIsWrittenAtOnce) {
    auto logger = make({.maxHeldLines = 3});
    logger->startBuffering();
    logger->write("1");
    logger->write("2");
    // Not even the header is in the file yet, as it goes out together with the first records.
    EXPECT_EQ(lines().size(), 0u);
    logger->write("3");
    // The third record reaches maxHeldLines, so the header and all three are written without any
    // time passing.
    EXPECT_EQ(lines().size(), 4u);
}

TEST_F(LoggingDataLogger, StopInterruptFlushAndDestructionLoseNothing) {
    auto logger = make();
    logger->startBuffering();
    logger->write("1");
    logger->stopBuffering();
    EXPECT_FALSE(logger->isBuffering());
    EXPECT_EQ(lines().size(), 2u);
    logger->stopBuffering();  // harmless when not buffering

    logger->startBuffering();
    logger->write("2");
    logger->interruptBuffering();
    EXPECT_FALSE(logger->isBuffering());
    EXPECT_EQ(lines().size(), 3u);

    logger->startBuffering();
    logger->write("3");
    logger->flush();
    EXPECT_EQ(lines().size(), 4u);
    // flush() empties the buffer but leaves buffering on, unlike stopBuffering() and
    // interruptBuffering(). The next record is therefore held again.
    EXPECT_TRUE(logger->isBuffering());

    logger->write("4");
    // Destroying the logger writes the record still held, giving the header plus four records.
    logger.reset();
    EXPECT_EQ(lines().size(), 5u);
    loop.advance(120.0);  // the pending check of a destroyed logger does nothing
}

TEST_F(LoggingDataLogger, NamedLoggerWithHeaderWritesItsOwnDataFileOnly) {
    auto data = getLogger("LoggingUnit7Data");
    // Setting a header is what turns a named logger into a data logger. Its records then go to a
    // CSV file named after it and stay out of the process log.
    data->setHeader(kHeader);
    EXPECT_TRUE(data->isDataLogger());
    data->info("400.0;True");
    // The level check applies to data loggers too: at the default INFO level this record is
    // dropped, which is why the file has three lines and not four.
    data->debug("not at INFO");
    EXPECT_FALSE(data->isBuffering());
    data->startBuffering();
    EXPECT_TRUE(data->isBuffering());
    data->info("held");
    data->interruptBuffering();
    EXPECT_FALSE(data->isBuffering());

    const auto l = readLines(dir / "LoggingUnit7Data.csv");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], kHeader);
    EXPECT_EQ(l[1], "2026-12-18;17:44:05.123;0.000;400.0;True");
    EXPECT_EQ(l[2], "2026-12-18;17:44:05.123;0.000;held");
    EXPECT_EQ(processLog().find("400.0;True"), std::string::npos);

    // Buffering calls on a plain logger do nothing.
    auto plain = getLogger("LoggingPlain");
    plain->startBuffering();
    EXPECT_FALSE(plain->isBuffering());
}

TEST_F(LoggingDataLogger, ReinitialisingMovesANamedDataLoggerToTheNewDirectory) {
    auto data = getLogger("LoggingMovedData");
    data->setHeader(kHeader);
    data->info("first");
    const auto other = dir / "other";
    auto s = settings();
    s.dir = other;
    initLogging(s);
    // The logger obtained before the second initLogging() is used on, and its header survives: the
    // new directory's file starts with it while the old file keeps its two lines.
    data->info("second");
    EXPECT_EQ(readLines(dir / "LoggingMovedData.csv").size(), 2u);
    const auto moved = readLines(other / "LoggingMovedData.csv");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0], kHeader);
}

}  // namespace
}  // namespace framework
