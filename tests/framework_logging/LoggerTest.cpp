/*
 * Named loggers are checked from the call to its outcome: the level decides whether anything is
 * formatted, then the text goes to the process log and to the handlers on the logger and its
 * ancestors. Loggers are looked up by name and inherit levels along the dotted name. Two helpers
 * make hidden steps visible, one counting how often a value is formatted and one keeping the
 * records a handler receives. Logger names differ from test to test, so levels and handlers set in
 * one do not affect another.
 */
#include "framework/logging/Logger.hpp"

#include "framework_logging/LogTestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace framework {
namespace {

// Formatting this value increments the counter it points to, so a test can prove that a disabled
// call never produced any text.
struct Counted {
    int* calls;
};

}  // namespace
}  // namespace framework

template <>
struct fmt::formatter<framework::Counted> : fmt::formatter<std::string_view> {
    auto format(const framework::Counted& value, fmt::format_context& ctx) const
        -> fmt::format_context::iterator {
        // The count is raised through the pointer, which works although format() is const and the
        // value may be a copy.
        ++*value.calls;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace framework {
namespace {

using testing::countOf;
using testing::LogFixture;
using testing::readLines;

class LoggingLogger : public LogFixture {};

struct RecordingHandler : LogHandler {
    struct Entry {
        std::string logger;
        LogLevel level;
        std::string text;
        std::chrono::system_clock::time_point time;
    };
    void handle(const LogRecord& record) override {
        // The entry makes its own strings of the name and text, so it can be inspected after
        // handle() has returned.
        entries.push_back({std::string(record.loggerName), record.level, std::string(record.text),
                           record.time});
    }
    std::vector<Entry> entries;
};

TEST_F(LoggingLogger, SameNameGivesTheSameLoggerAndChildrenAreDotted) {
    auto parent = getLogger("LoggingNames");
    EXPECT_EQ(getLogger("LoggingNames"), parent);
    auto child = parent->child("Nadrel");
    EXPECT_EQ(child->name(), "LoggingNames.Nadrel");
    EXPECT_EQ(getLogger("LoggingNames.Nadrel"), child);
    // A child of the root logger takes the plain name without a leading dot, so it is the same
    // object as the logger looked up directly.
    EXPECT_EQ(getLogger("")->child("LoggingNames"), parent);
}

TEST_F(LoggingLogger, DisabledLevelFormatsNothing) {
    auto logger = getLogger("LoggingGate");
    logger->setLevel(LogLevel::Info);
    int calls = 0;
    const Counted value{&calls};
    logger->debug("value %s", value);
    // The general log() call and the call with a bare value must skip formatting just like debug()
    // with a format string, so all three forms are tried.
    logger->log(LogLevel::Debug, "value %s", value);
    logger->debug(value);
    EXPECT_EQ(calls, 0);
    logger->info("value %s", value);
    logger->warning(value);
    // The two enabled calls format their value once each. A higher count would mean that one
    // record is formatted repeatedly.
    EXPECT_EQ(calls, 2);
    const std::string log = processLog();
    EXPECT_EQ(countOf(log, "LoggingGate: value counted"), 1u);
    EXPECT_EQ(countOf(log, "WARNING LoggingGate: counted"), 1u);
}

TEST_F(LoggingLogger, LevelsFollowTheNearestAncestorWithALevel) {
    auto parent = getLogger("LoggingTree");
    auto child = parent->child("Unit");
    parent->setLevel(LogLevel::Debug);
    EXPECT_TRUE(child->isEnabledFor(LogLevel::Debug));
    EXPECT_EQ(child->level(), LogLevel::Debug);

    // A level of its own overrides the inherited one for the child and what lies below it. The
    // parent stays at DEBUG.
    child->setLevel(LogLevel::Error);
    EXPECT_FALSE(child->isEnabledFor(LogLevel::Warning));
    EXPECT_TRUE(child->isEnabledFor(LogLevel::Error));
    EXPECT_TRUE(parent->isEnabledFor(LogLevel::Debug));
    // Created later, under the child: follows the child.
    EXPECT_EQ(child->child("Deeper")->level(), LogLevel::Error);
    // A logger without levels anywhere follows the root (INFO by default).
    EXPECT_FALSE(getLogger("LoggingTreeOther")->isEnabledFor(LogLevel::Debug));
    EXPECT_TRUE(getLogger("LoggingTreeOther")->isEnabledFor(LogLevel::Info));
}

TEST_F(LoggingLogger, WritesTimeLevelNameAndTextToTheProcessLog) {
    auto logger = getLogger("LoggingFile");
    logger->info("100% ready");  // a finished text is written as it is
    // From 17:44:05.123, advancing by 2.5 s gives the 17:44:07.623 expected in the second line.
    loop.advance(2.5);
    logger->error("%s failed after %i tries", "Plug1", 3);
    logger->debug("hidden");
    const auto lines = readLines(dir / "proc.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "2026-12-18 17:44:05.123 INFO    LoggingFile: 100% ready");
    EXPECT_EQ(lines[1], "2026-12-18 17:44:07.623 ERROR   LoggingFile: Plug1 failed after 3 tries");
}

TEST_F(LoggingLogger, FormatMismatchIsLoggedWithMarker) {
    // A wrong argument must not throw into the caller. The record is kept with its unexpanded
    // format and a marker, so the mistake can be found in the log.
    getLogger("LoggingMismatch")->warning("%d sessions", "many");
    EXPECT_NE(processLog().find("LoggingMismatch: %d sessions [log format error: "),
              std::string::npos);
}

TEST_F(LoggingLogger, HandlersSeeTheirLoggerAndItsDescendants) {
    auto parent = getLogger("LoggingHandled");
    auto child = parent->child("Sub");
    auto handler = std::make_shared<RecordingHandler>();
    parent->addHandler(handler);
    loop.advance(1.0);
    // The handler sits on the parent but also receives the child's records. The double is written
    // as "1.0", keeping its decimal even though the value is whole.
    child->warning("x=%s", 1.0);
    parent->info("own");
    // Neither logger has a level set, so the root's INFO applies and this record never reaches the
    // handler.
    child->debug("filtered by level");
    ASSERT_EQ(handler->entries.size(), 2u);
    EXPECT_EQ(handler->entries[0].logger, "LoggingHandled.Sub");
    EXPECT_EQ(handler->entries[0].level, LogLevel::Warning);
    EXPECT_EQ(handler->entries[0].text, "x=1.0");
    EXPECT_EQ(handler->entries[0].time, testing::testWallStart() + std::chrono::seconds(1));
    EXPECT_EQ(handler->entries[1].text, "own");

    parent->removeHandler(handler);
    parent->info("after removal");
    EXPECT_EQ(handler->entries.size(), 2u);
}

TEST_F(LoggingLogger, AThrowingHandlerDoesNotReachTheCaller) {
    struct Throwing : LogHandler {
        void handle(const LogRecord&) override { throw std::runtime_error("handler broke"); }
    };
    auto logger = getLogger("LoggingThrowingHandler");
    logger->addHandler(std::make_shared<Throwing>());
    // The exception is swallowed and the record still lands in the process log, so one broken
    // handler costs neither the caller nor the file its line.
    EXPECT_NO_THROW(logger->info("still written"));
    EXPECT_NE(processLog().find("LoggingThrowingHandler: still written"), std::string::npos);
}

TEST_F(LoggingLogger, WithoutADirectoryNothingReachesTheFiles) {
    // This replaces the setup made by the fixture. With no directory given, logging calls remain
    // valid but leave no line in the fixture's directory.
    initLogging(LogSettings{.processName = "proc"});
    getLogger("LoggingNowhere")->error("dropped");
    auto data = getLogger("LoggingNowhereData");
    data->setHeader("Date;Time;RngTime;x");
    data->info("1");
    EXPECT_EQ(processLog().find("dropped"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "LoggingNowhereData.csv"));
}

TEST_F(LoggingLogger, ProcessLogRotatesBySize) {
    auto s = settings();
    s.maxFileBytes = 2048;
    s.backupFiles = 2;
    initLogging(s);
    auto logger = getLogger("LoggingRotate");
    const std::string text(100, 'x');
    for (int i = 0; i < 100; ++i) logger->info("%i %s", i, text);
    EXPECT_LE(std::filesystem::file_size(dir / "proc.log"), 2048u);
    EXPECT_TRUE(std::filesystem::exists(dir / "proc.1.log"));
    EXPECT_TRUE(std::filesystem::exists(dir / "proc.2.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "proc.3.log"));
    EXPECT_NE(processLog().find("LoggingRotate: 99 "), std::string::npos);
}

// Log files hold id tags: each one, those of the rotation too, is its owner's alone from its
// first byte, and one left readable from before is made so.
TEST_F(LoggingLogger, EveryLogFileIsItsOwnersAlone) {
    // With this umask an ordinarily created file would be 0644, so finding 0600 below shows that
    // the logging sets the mode itself. The old value is restored at the end because the umask
    // belongs to the whole process.
    const mode_t before = ::umask(022);
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "proc.log") << "left from before\n"; }
    std::filesystem::permissions(dir / "proc.log", std::filesystem::perms(0644));
    auto s = settings();
    s.maxFileBytes = 2048;
    s.backupFiles = 2;
    initLogging(s);
    auto logger = getLogger("LoggingModes");
    const std::string text(100, 'x');
    for (int i = 0; i < 100; ++i) logger->info("%i %s", i, text);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        ++files;
        EXPECT_EQ(static_cast<unsigned>(entry.status().permissions()) & 0777u, 0600u);
    }
    // At least three files must have been checked: the current log and its two backups. Otherwise
    // the loop could pass without having looked at a rotated file.
    EXPECT_GE(files, 3u);
    ::umask(before);
}

}  // namespace
}  // namespace framework
