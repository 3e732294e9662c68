// Lines strangers cause: summed up per peer and window, cut to a bound, and kept in a log of
// their own, so a flood leaves the process log's history where it was.

#include "LogTestSupport.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

using testing::countOf;
using testing::readLines;
using testing::readText;

class OutsideLogTest : public testing::LogFixture {
  protected:
    std::string outsideLog() { return readText(dir / "proc-outside.log"); }
};

TEST_F(OutsideLogTest, AFloodFromOnePeerIsSummedUpWhenItsWindowEnds) {
    const auto owner = getLogger("Flooded");
    {
        OutsideLog log(outsideLogger(*owner));
        for (int i = 0; i < 10000; ++i)
            log.log(LogLevel::Info, "Request", "10.0.0.7", "Request " + std::to_string(i));
        // Another peer still gets its own lines in.
        log.log(LogLevel::Info, "Request", "10.0.0.8", "Request from the other one");
        EXPECT_EQ(countOf(outsideLog(), "INFO    Flooded.Outside: Request "), 6u);
        EXPECT_EQ(countOf(outsideLog(), "more in the last"), 0u);
        // The window ends on the loop's clock: the summary needs no further line.
        loop.advance(60.0);
        const std::string text = outsideLog();
        EXPECT_EQ(countOf(text, "Request from 10.0.0.7: ... 9,995 more in the last 60 s"), 1u)
            << text;
        EXPECT_EQ(countOf(text, "10.0.0.8: ..."), 0u) << text;
        // A new window writes lines again.
        log.log(LogLevel::Info, "Request", "10.0.0.7", "Request after the window");
        EXPECT_EQ(countOf(outsideLog(), "Request after the window"), 1u);
    }
    // Nothing of it in the process log.
    EXPECT_EQ(countOf(processLog(), "Request"), 0u) << processLog();
}

TEST_F(OutsideLogTest, ManyPeersTogetherWriteABoundedNumberOfLines) {
    const OutsideLogOptions options{.linesPerPeer = 5, .linesPerWindow = 60, .peers = 32};
    OutsideLog log(outsideLogger("Many"), options);
    for (int peer = 0; peer < 250; ++peer)
        for (int i = 0; i < 40; ++i)
            log.log(LogLevel::Info, "Refused", "127.0.0." + std::to_string(peer), "Refused one");
    loop.advance(60.0);
    const auto lines = readLines(dir / "proc-outside.log");
    // 60 lines, a summary for each of the 32 peers counted one by one, one for the others.
    EXPECT_EQ(lines.size(), 60u + 32u + 1u);
    const std::string text = outsideLog();
    EXPECT_EQ(countOf(text, "Refused one"), 60u);
    // 250 * 40 = 10,000 lines: 60 written, 32 * 40 - 60 = 1,220 held for the counted peers,
    // 218 * 40 = 8,720 for the rest.
    EXPECT_EQ(countOf(text, "Refused: ... 8,720 more from other peers in the last 60 s"), 1u)
        << text;
}

TEST_F(OutsideLogTest, AnOutsideTextIsCutToItsBound) {
    struct Case {
        std::string text;
        std::size_t bound;
        std::string expected;
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const Case cases[] = {
        {"short", 64, "short"},
        {std::string(900000, 'x'), 64, std::string(64 - 19, 'x') + "... (900,000 bytes)"},
        // Never inside a character: the cut backs off to its first byte.
        {std::string(47, 'a') + euro + std::string(100, 'b'), 64,
         std::string(47, 'a') + "... (150 bytes)"},
        {std::string(100, 'z'), 4, "... (100 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 50));
        const std::string cut = OutsideLog::bounded(c.text, c.bound);
        EXPECT_EQ(cut, c.expected);
    }
    OutsideLog log(outsideLogger("Cut"), {.maxTextBytes = 256});
    log.log(LogLevel::Warning, "Id", "cs", "Unknown id " + std::string(900000, '9'));
    for (const auto& line : readLines(dir / "proc-outside.log")) EXPECT_LT(line.size(), 400u);
    EXPECT_EQ(countOf(outsideLog(), "... (900,011 bytes)"), 1u);
}

TEST(OutsideLogEscaped, AnOutsideTextMakesOneLineThatReadsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"04A1B2", "04A1B2"},
        {"AB'C 12", "AB'C 12"},
        {"x\n2026-12-18 17:44:05.123 ERROR   CPC: forged", "x\\x0a2026-12-18 17:44:05.123 ERROR   CPC: forged"},
        {"a\\x0a", "a\\x5cx0a"},
        {std::string("\0\r\t\x7f", 4), "\\x00\\x0d\\x09\\x7f"},
        {"M\xc3\xbcller", "M\\xc3\\xbcller"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(OutsideLog::escaped(text), expected);
    }
}

TEST_F(OutsideLogTest, AFloodNeverRotatesTheProcessLogsHistoryAway) {
    shutdownLogging();
    auto small = settings();
    small.maxFileBytes = 16 * 1024;
    small.backupFiles = 1;
    initLogging(small);
    getLogger("Boot")->info("Boot line of this start");
    const auto owner = getLogger("Web");
    OutsideLog log(outsideLogger(*owner));
    for (int round = 0; round < 20; ++round) {
        for (int peer = 0; peer < 100; ++peer)
            for (int i = 0; i < 20; ++i)
                log.log(LogLevel::Info, "GET", "10.1.0." + std::to_string(peer),
                        "GET " + std::string(200, 'p'));
        loop.advance(60.0);
    }
    EXPECT_EQ(countOf(processLog(), "Boot line of this start"), 1u);
    EXPECT_EQ(countOf(processLog(), "GET"), 0u);
    EXPECT_GT(countOf(outsideLog(), "GET"), 0u);
}

TEST(GroupedCount, GroupsThousands) {
    EXPECT_EQ(groupedCount(0), "0");
    EXPECT_EQ(groupedCount(999), "999");
    EXPECT_EQ(groupedCount(9812), "9,812");
    EXPECT_EQ(groupedCount(900086), "900,086");
    EXPECT_EQ(groupedCount(1234567890), "1,234,567,890");
}

}  // namespace
}  // namespace framework
