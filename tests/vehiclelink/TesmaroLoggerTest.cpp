// The session log: line layout, the repeat filter, and the suppression of the high-rate
// sources on virtual time.

#include <gtest/gtest.h>

#include "cpc/fakes/LogCapture.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"
#include "security/support/TestPki.hpp"
#include "vehiclelink/TesmaroLogger.hpp"

namespace vehiclelink {
namespace {

// Members are built in declaration order, which matters here: the directory exists before the root
// points at it, and the loop exists before the logger gets a clock that reads it. The logger's
// time moves only when a test advances the loop.
struct SessionLog : ::testing::Test {
    security::testing::TempDir dir;
    framework::Paths::ScopedRoot root{dir.path()};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    cpctest::LogCapture log{{"Tesmaro-test0"}};
    TesmaroLogger logger{"Tesmaro-test0", [this] { return loop.monotonic(); }};
    bool buffering() const { return logger.logger()->isBuffering(); }
};

// The source is padded or cut to 10 characters, so "init" gains six blanks and "CurrentDemand"
// becomes "CurrentDem". With a data span the message is cut to 20 characters and lower-case hex
// follows a second semicolon; without one, all 25 characters stay.
TEST_F(SessionLog, LineLayout) {
    const std::uint8_t data[] = {0x0A, 0xFF};
    struct Case {
        std::string func, message;
        std::optional<std::vector<std::uint8_t>> data;
        std::string line;
    };
    const std::vector<Case> cases{
        {"init", "hello", std::nullopt, "init      ;hello"},
        {"CurrentDemand", "x", std::nullopt, "CurrentDem;x"},
        {"Write2Char", "y", std::nullopt, "Write2Char;y"},
        {"a", "0123456789012345678901234", std::nullopt, "a         ;0123456789012345678901234"},
        {"b", "0123456789012345678901234", std::vector<std::uint8_t>(data, data + 2), "b         ;01234567890123456789;0aff"},
        {"c", "0123456789012345678901234", std::vector<std::uint8_t>{}, "c         ;01234567890123456789;"},
        {"d", "a;b", std::nullopt, "d         ;a;b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.func);
        log.clear();
        // Presence decides, not size: the empty vector of case "c" still takes the data overload,
        // so its message is cut and the trailing semicolon remains.
        if (c.data) {
            logger.info(c.func, c.message, std::span<const std::uint8_t>(*c.data));
        } else {
            logger.info(c.func, c.message);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

// A repeat is judged by source and message; the data does not count. "same" from "x" is written
// again once "other" came between, so earlier messages of a source are not remembered for good.
TEST_F(SessionLog, RepeatsOfASourceAreDropped) {
    const std::uint8_t data[] = {1};
    logger.info("x", "same");
    logger.info("x", "same", std::span<const std::uint8_t>(data));  // other data, same message
    logger.info("y", "same");
    logger.info("x", "other");
    logger.info("x", "same");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"x         ;same", "y         ;same", "x         ;other",
                                                     "x         ;same"}));
    logger.resetCache();
    logger.info("x", "same");
    EXPECT_EQ(log.lines().size(), 5u) << "after a reset the repeat is written";
    // A debug statement while DEBUG is off changes nothing.
    logger.debug("z", "d");
    // Had the debug call entered the repeat cache, this line would be dropped as a repeat.
    logger.info("z", "d");
    EXPECT_EQ(log.lines().back(), "z         ;d");
}

TEST_F(SessionLog, HighRateSourcesAreHeldBackAfterTenSeconds) {
    // Listed source once a second: written until more than 10 s passed, then held back.
    for (int i = 0; i <= 10; ++i) {
        // The counter makes each message new, so the repeat filter cannot swallow a statement
        // before the suppression sees it.
        logger.info("rcvTCP", "frame " + std::to_string(i));
        EXPECT_FALSE(buffering()) << i;
        // Advancing after the check puts frame 10 at exactly 10 s, which must not start buffering
        // yet.
        loop.advance(1.0);
    }
    EXPECT_TRUE(logger.suppressionWatching());
    logger.info("rcvTCP", "frame 11");  // 11 s after the first
    EXPECT_TRUE(buffering()) << "the statement that starts buffering is held back itself";
    logger.info("sendTCP", "frame 12");
    EXPECT_TRUE(buffering()) << "listed sources keep it up";
    logger.info("rcvTCP", "frame 12");  // repeat of another message of rcvTCP? no: new message
    logger.info("init", "other");
    EXPECT_FALSE(buffering()) << "an unlisted source ends it";
    EXPECT_FALSE(logger.suppressionWatching());
}

TEST_F(SessionLog, SuppressionStateTable) {
    // The advance is applied before the statement; the two flags are the state expected after it.
    struct Step {
        double advance;
        std::string func, message;
        bool watching, buffering;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The flag pairs stand for idle (false, false), watching (true, false) and suppressing (true,
    // true). In the last case the repeated "a" at 11 s is dropped without effect, so "b" at the
    // same instant is what starts buffering.
    const std::vector<Case> cases{
        {"idle stays idle on unlisted sources", {{0, "init", "a", false, false}, {20, "init", "b", false, false}}},
        {"watching, unlisted within 10 s: idle",
         {{0, "storeEVStat", "a", true, false}, {5, "init", "b", false, false}}},
        {"exactly 10 s is not enough", {{0, "CurrentDemand", "a", true, false}, {10, "CurrentDemand", "b", true, false}}},
        {"watching, unlisted after more than 10 s starts buffering, the next ends it",
         {{0, "sendTCP", "a", true, false}, {10.5, "init", "b", true, true}, {0, "init", "c", false, false}}},
        {"suppressing, a repeated unlisted statement is dropped and changes nothing",
         {{0, "sendTCP", "a", true, false}, {11, "init", "b", true, true}, {0, "init", "b", true, true}}},
        {"a repeat of a listed statement does not start buffering",
         {{0, "rcvTCP", "a", true, false}, {11, "rcvTCP", "a", true, false}, {0, "rcvTCP", "b", true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger starts idle with an empty repeat cache. The virtual clock runs on between
        // cases, so only time differences matter.
        TesmaroLogger fresh("Tesmaro-test1", [this] { return loop.monotonic(); });
        for (const auto& step : c.steps) {
            loop.advance(step.advance);
            fresh.info(step.func, step.message);
            EXPECT_EQ(fresh.suppressionWatching(), step.watching) << step.func << " " << step.message;
            EXPECT_EQ(fresh.logger()->isBuffering(), step.buffering) << step.func << " " << step.message;
        }
        // Some cases end with buffering on, and all use the same logger name, so it is ended
        // before the next case.
        fresh.logger()->stopBuffering();
    }
}

}  // namespace
}  // namespace vehiclelink
