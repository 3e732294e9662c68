// The status-light board driver against simulated boards on virtual time: detection, strip
// counts, names, identity and patterns in their order; strip states; and the faults: a silent
// board, refused writes, a late answer, a board without strip count, a late boot-up, a slow or
// failed configuration.

#include "BoardsBench.hpp"

#include "framework/util/Paths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lightstest {
namespace {

using utils::ColorData;
using utils::RGBState;
using utils::Tyndrel;

// Adds a driver and a log capture to the bench. Tests add their boards first, then call start(),
// then configure(); strip states shown before the patterns are set have to wait for them.
struct Driver : BoardsBench {
    std::shared_ptr<framework::Logger> logger = framework::getLogger("TyndrelTest");
    std::shared_ptr<LevelCapture> log = std::make_shared<LevelCapture>("TyndrelTest");
    std::unique_ptr<Tyndrel> driver;

    Driver() { logger->addHandler(log); }
    ~Driver() {
        // Order matters: the driver goes first, then the loop runs what its end has made ready,
        // and the handler comes off last, so lines logged during the shutdown still reach it.
        driver.reset();
        loop.runReady();
        logger->removeHandler(log);
    }
    // An empty path selects the bench's data sheet. Construction alone sets detection and
    // configuration going; no further call is needed for that.
    Tyndrel& start(const std::string& edsPath = {}) {
        driver = std::make_unique<Tyndrel>(loop, logger, bus.openChannel(), edsPath.empty() ? eds : edsPath);
        return *driver;
    }
    // Configuration to its end, then the patterns with `colours`; the plug names found.
    std::vector<std::string> configure(Tyndrel::ColorDict colours = {}) {
        auto out = spawn(driver->setLightPatterns(std::move(colours)));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The limit is in virtual seconds and leaves room for many retries.
        EXPECT_TRUE(loop.runUntil([&] { return out.done(); }, 2000.0));
        // Hands a failure of the driver to the test, which would otherwise read a result that was
        // never stored.
        if (out.task->exception()) std::rethrow_exception(out.task->exception());
        return *out.value;
    }
    // An empty `soc` stands for a state without a level. The default limit is well above the 30 s
    // that three unanswered tries take.
    void show(RGBState state, std::optional<double> soc, const std::string& plug, double limit = 200.0) {
        auto task = spawn(driver->setLEDColor(state, soc, plug));
        EXPECT_TRUE(loop.runUntil([&] { return task->done(); }, limit));
        if (task->exception()) std::rethrow_exception(task->exception());
    }
};

// Names three states; the patterns of the others are written with colour 0.
Tyndrel::ColorDict colours() {
    Tyndrel::ColorDict dict;
    dict.insert_or_assign(RGBState::RGB_STATE_ERROR, ColorData{{255, 0, 0}, {}, 0});
    dict.insert_or_assign(RGBState::RGB_STATE_PLUGGED, ColorData{{255, 245, 0}, {}, 2});
    dict.insert_or_assign(RGBState::RGB_STATE_CHARGING, ColorData{{0, 0, 255}, {}, 1});
    return dict;
}

TEST(Tyndrel, BoardsFiveAndTwoAreCountedNamedIdentifiedAndProgrammedInTheirOrder) {
    Driver d;
    // The delays, not the node numbers, decide the order: node 5 reports after 0.5 s and node 2
    // after 1.0 s, so 5 comes first everywhere below.
    auto& five = d.board(5, {"LED strip for Plug0", "HoloPlug0"}, 0.5);
    auto& two = d.board(2, {"Plug1"}, 1.0);
    d.start();
    const auto plugs = d.configure(colours());
    // "HoloPlug0" also names Plug0, so three strips give two plugs, each listed once.
    EXPECT_EQ(plugs, (std::vector<std::string>{"Plug0", "Plug1"}));
    EXPECT_EQ(d.driver->detectedNodeIds(), (std::vector<int>{5, 2}));
    EXPECT_EQ(five.resets(), 1);
    // A text reads "node index:subindex", with "=value" added for a write. The phases run across
    // both boards: all counts, then all names, then all identities, and only after these the
    // patterns.
    std::vector<std::string> expected{
        "5 2000:1", "2 2000:1",                           // strip counts
        "5 2101:1", "5 2102:1", "2 2101:1",               // names
        "5 100a:0", "5 1018:1", "5 1018:2", "2 100a:0", "2 1018:1", "2 1018:2",  // identities
    };
    // Each pattern takes two writes, its number to subindex 1 and then its colour to subindex 2.
    // Red sits in the lowest byte: {255, 245, 0} becomes 255 + 245 * 256 = 62975, and blue 255 is
    // shifted by 16 bits.
    for (int node : {5, 2})
        for (const auto& [id, colour] : std::vector<std::pair<int, std::int64_t>>{
                 {0, 0}, {1, 255}, {2, 255 << 16}, {3, 0}, {4, 0}, {5, 62975}, {6, 0}}) {
            expected.push_back(fmt::format("{} 2001:1={}", node, id));
            expected.push_back(fmt::format("{} 2001:2={}", node, colour));
        }
    EXPECT_EQ(d.requestTexts(), expected);
    EXPECT_EQ(d.log->lines, (std::vector<std::string>{
                                "I For SL-Board 5, 2 LED strips are found.",
                                "I For SL-Board 2, 1 LED strips are found.",
                                "I StatusLight Board (5)- Firmware version: 1.0.0",
                                "I StatusLight Board (5)- VendorID: 1441",
                                "I StatusLight Board (5)- Product Code: 20752",
                                "I StatusLight Board (2)- Firmware version: 1.0.0",
                                "I StatusLight Board (2)- VendorID: 1441",
                                "I StatusLight Board (2)- Product Code: 20752",
                            }));
    // The boards hold the colours: 14 writes each.
    for (auto* b : {&five, &two}) {
        // Seven patterns with two writes each.
        EXPECT_EQ(b->writes().size(), 14u);
        EXPECT_EQ(b->patternColour(5), 62975u);
        EXPECT_EQ(b->patternColour(2), 255u << 16);
        EXPECT_EQ(b->patternColour(0), 0u);
    }
    // Node 2 is programmed only after node 5's last write.
    EXPECT_LT(five.writes().back().time, two.writes().front().time + 1e-9);
    const auto& strips = d.driver->configLEDs();
    // Two strips of board 5 and one of board 2. The first entry belongs to board 5, although 2 is
    // the lower node number.
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips.begin()->second.first, "LED strip for Plug0");
    EXPECT_TRUE(d.driver->configured());
    EXPECT_TRUE(d.driver->patternsSet());
}

TEST(Tyndrel, StripStatesCarryThePatternAndTheLevelClampedToAPercentage) {
    Driver d;
    auto& five = d.board(5, {"LED strip for Plug0", "HoloPlug0", "Plug1"});
    d.start();
    d.configure();
    struct Case {
        const char* name;
        RGBState state;
        std::optional<double> soc;
        std::int64_t plain;
        std::int64_t holo;
    };
    // A strip state is the pattern number times 256 plus the level. Charging is pattern 2, so 57
    // gives 512 + 57 = 569, and 57.9 loses its fraction. Without a level 100 is used: ready,
    // pattern 3, gives 768 + 100 = 868. The strip named "HoloPlug0" shows charging at level 100
    // whatever the battery holds, hence 612 in each charging case.
    const std::vector<Case> cases{
        {"charging 57", RGBState::RGB_STATE_CHARGING, 57, 569, 612},
        {"charging 57.9", RGBState::RGB_STATE_CHARGING, 57.9, 569, 612},
        {"ready", RGBState::RGB_STATE_READY, std::nullopt, 868, 868},
        {"off", RGBState::RGB_STATE_OFF, std::nullopt, 100, 100},
        {"charging 40", RGBState::RGB_STATE_CHARGING, 40, 552, 612},
        {"above 100", RGBState::RGB_STATE_CHARGING, 120, 612, 612},
        {"below 0", RGBState::RGB_STATE_CHARGING, -5, 512, 612},
    };
    // The cases share one driver and one board, so each has to overwrite the state left by the one
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.show(c.state, c.soc, "Plug0");
        EXPECT_EQ(five.stripState(0), c.plain);
        EXPECT_EQ(five.stripState(1), c.holo);
        EXPECT_EQ(five.stripState(2), 0);  // Plug1's strip
    }
    // A plug that no strip names: nothing written.
    const auto before = d.requests.size();
    d.show(RGBState::RGB_STATE_READY, std::nullopt, "Plug7");
    EXPECT_EQ(d.requests.size(), before);
    // Searching backwards from position 0 can match only at the start of the line, so this tests
    // for the warning prefix.
    for (const auto& line : d.log->lines) EXPECT_NE(line.rfind("W ", 0), 0u) << line;
}

TEST(Tyndrel, StripNamesGiveAtMostOnePlugEach) {
    Driver d;
    // The first match in a name counts, so the second strip gives Plug0 and not Plug1. One digit
    // is taken, so "Plug12" gives Plug1, the sole source of that name here. The lower-case name
    // and "nothing" give no plug.
    d.board(1, {"LED strip for Plug0", "Plug0 then Plug1", "Plug12", "plug3 lower case", "nothing"});
    d.board(2, {"Plug0"});
    d.start();
    const auto plugs = d.configure();
    EXPECT_EQ(plugs, (std::vector<std::string>{"Plug0", "Plug1"}));
    // Strips without a plug are kept as well: five of board 1 and one of board 2.
    EXPECT_EQ(d.driver->configLEDs().size(), 6u);
}

TEST(Tyndrel, ASilentBoardGetsThreeSendsTenSecondsApartAndOneWarning) {
    Driver d;
    std::vector<std::string> strips(10, "spare");
    // The plug sits on the tenth strip, so its entry is 0x2101 + 9 = 0x210a; a decimal slip in the
    // index would show.
    strips[9] = "Plug0";
    auto& three = d.board(3, strips);
    d.start();
    d.configure();
    d.log->lines.clear();
    // Silenced after the configuration, so the strip write is the first request to go unanswered.
    three.setSilent(true);
    const auto from = d.requests.size();
    const double t0 = d.loop.monotonic();
    d.show(RGBState::RGB_STATE_READY, std::nullopt, "Plug0");
    // ASSERT, because the loop below indexes these three requests.
    ASSERT_EQ(d.requests.size() - from, 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.requests[from + i].text(), "3 210a:2=868");
        // The tries go out at 0, 10 and 20 s.
        EXPECT_NEAR(d.requests[from + i].time - t0, 10.0 * static_cast<double>(i), 0.05);
    }
    // The last try gets its full 10 s as well, so the driver gives up at 30 s and not at 20 s.
    EXPECT_NEAR(d.loop.monotonic() - t0, 30.0, 0.05);
    EXPECT_EQ(d.log->lines,
              (std::vector<std::string>{"W Max trys (3) reached! NodeId 0x3, index 0x210a, subindex 0x2 did not respond."}));
}

TEST(Tyndrel, ARefusedWriteWarnsOnEveryTryAndThenGivesUp) {
    Driver d;
    std::vector<std::string> strips(10, "spare");
    strips[9] = "Plug0";
    auto& three = d.board(3, strips);
    d.start();
    d.configure();
    d.log->lines.clear();
    // Set after configure(), since the pattern writes would be refused too.
    three.setRefuseWrites(true);
    d.show(RGBState::RGB_STATE_READY, std::nullopt, "Plug0");
    // This message gives the index in decimal: 8458 is 0x210a. A refusal uses up a try just as
    // silence does, but it also logs a line of its own.
    EXPECT_EQ(d.log->lines, (std::vector<std::string>{
                                "W Couldn't write index 8458, subindex2",
                                "W Couldn't write index 8458, subindex2",
                                "W Couldn't write index 8458, subindex2",
                                "W Max trys (3) reached! NodeId 0x3, index 0x210a, subindex 0x2 did not respond.",
                            }));
    // The strip still has its initial state, as no write was accepted.
    EXPECT_EQ(three.stripState(9), 0);
}

TEST(Tyndrel, ALateAnswerNeverConfirmsTheNextWrite) {
    Driver d;
    auto& five = d.board(5, {"Plug0", "Plug1"});
    d.start();
    d.configure();
    d.log->lines.clear();
    // Two writes at once (the worker and the periodic runner): the first is answered only after
    // it gave up, the second is refused.
    five.setAnswerDelay(35.0);
    auto first = d.spawn(d.driver->setLEDColor(RGBState::RGB_STATE_READY, std::nullopt, "Plug0"));
    // Queued behind the first write: it is not sent until that one has given up.
    auto second = d.spawn(d.driver->setLEDColor(RGBState::RGB_STATE_ERROR, std::nullopt, "Plug1"));
    d.loop.advance(25.0);  // after the first write's last try
    // Changed at 25 s, when the first write has sent its three tries and the second has sent none.
    // The new settings therefore meet the second write alone.
    five.setAnswerDelay(0.0);
    five.setRefuseWrites(true);
    ASSERT_TRUE(d.loop.runUntil([&] { return first->done(); }, 100.0));
    ASSERT_TRUE(d.loop.runUntil([&] { return second->done(); }, 100.0));
    // All three refusals of the second write must appear. Had a late answer to the first been
    // taken for its own, lines would be missing here. 8450 is 0x2102, the entry of Plug1's strip.
    EXPECT_EQ(d.log->lines, (std::vector<std::string>{
                                "W Max trys (3) reached! NodeId 0x5, index 0x2101, subindex 0x2 did not respond.",
                                "W Couldn't write index 8450, subindex2",
                                "W Couldn't write index 8450, subindex2",
                                "W Couldn't write index 8450, subindex2",
                                "W Max trys (3) reached! NodeId 0x5, index 0x2102, subindex 0x2 did not respond.",
                            }));
    // The writes went out one after the other: three of the first, then three of the second.
    std::vector<std::string> writes;
    // The bound leaves out the pattern writes to 0x2001 that the configuration made.
    for (const auto& r : d.requests)
        if (r.write && r.index >= 0x2101) writes.push_back(r.text());
    // The error state is pattern 1 at level 100: 256 + 100 = 356.
    EXPECT_EQ(writes, (std::vector<std::string>{"5 2101:2=868", "5 2101:2=868", "5 2101:2=868", "5 2102:2=356",
                                                "5 2102:2=356", "5 2102:2=356"}));
}

TEST(Tyndrel, ABoardWithoutStripCountIsServedWithoutStripsBesideAHealthyOne) {
    Driver d;
    // Board 3 reports first, so its count is read first and the healthy board 5 has to wait behind
    // the failing reads.
    auto& three = d.board(3, {"Plug1"}, 0.1);
    d.board(5, {"Plug0"}, 0.2);
    three.leaveUnanswered(0x2000, 1);
    d.start();
    const auto plugs = d.configure();
    EXPECT_EQ(plugs, (std::vector<std::string>{"Plug0"}));
    // The silent board has no entry at all, rather than one with a count of 0.
    EXPECT_EQ(d.driver->numberLEDs(), (std::map<int, int>{{5, 1}}));
    EXPECT_EQ(d.log->lines.at(0), "W Max trys (3) reached! NodeId 0x3, index 0x2000, subindex 0x1 did not respond.");
    EXPECT_EQ(d.log->lines.at(1), "W SL-Board 3 did not report its number of LED strips; none of its strips is configured");
    EXPECT_EQ(d.log->lines.at(2), "I For SL-Board 5, 1 LED strips are found.");
    // Both identities are read, both boards programmed.
    EXPECT_TRUE(std::find(d.log->lines.begin(), d.log->lines.end(), "I StatusLight Board (3)- VendorID: 1441") !=
                d.log->lines.end());
    // Programming does not depend on strips: board 3 gets its full 14 writes without having any.
    EXPECT_EQ(d.boards[3]->writes().size(), 14u);
    EXPECT_EQ(d.boards[5]->writes().size(), 14u);
}

TEST(Tyndrel, ACountReadRefusedOnEveryTryWarnsEachTime) {
    Driver d;
    d.board(4, {"Plug0"})
        .refuse(0x2000, 1);
    d.start();
    EXPECT_TRUE(d.configure().empty());
    // Needs at least five captured lines. Later ones are not compared, since the identity is still
    // read after the count has failed.
    const std::vector<std::string> head(d.log->lines.begin(), d.log->lines.begin() + 5);
    // Three refusals log three lines before the final one, where a board that does not answer logs
    // just the final one. 8192 is 0x2000.
    EXPECT_EQ(head, (std::vector<std::string>{
                        "W couldn't read number of LEDs of 4, index 8192, subindex1",
                        "W couldn't read number of LEDs of 4, index 8192, subindex1",
                        "W couldn't read number of LEDs of 4, index 8192, subindex1",
                        "W Max trys (3) reached! NodeId 0x4, index 0x2000, subindex 0x1 did not respond.",
                        "W SL-Board 4 did not report its number of LED strips; none of its strips is configured",
                    }));
}

TEST(Tyndrel, ABoardAnsweringSixSecondsAfterTheResetIsNeverConfigured) {
    Driver d;
    // The detection window is 5 s, so a boot-up after 6 s falls outside it.
    auto& late = d.board(2, {"Plug0"}, 6.0);
    d.start();
    const auto plugs = d.configure();
    EXPECT_TRUE(plugs.empty());
    EXPECT_TRUE(d.driver->detectedNodeIds().empty());
    EXPECT_TRUE(d.requests.empty());
    EXPECT_TRUE(d.log->lines.empty());
    EXPECT_TRUE(late.writes().empty());
    // With no board found there is nothing to read or write, so the call ends together with the
    // window.
    EXPECT_NEAR(d.loop.monotonic(), 5.0, 0.05);
}

TEST(Tyndrel, ABoardAnsweringTwiceIsListedTwiceAndItsStripsKeptOnce) {
    Driver d;
    auto& five = d.board(5, {"Plug0", "Plug1"});
    five.setAnswerTwice(true);
    d.start();
    const auto plugs = d.configure();
    // Node ids are listed per answer, without removing duplicates.
    EXPECT_EQ(d.driver->detectedNodeIds(), (std::vector<int>{5, 5}));
    EXPECT_EQ(plugs, (std::vector<std::string>{"Plug0", "Plug1"}));
    EXPECT_EQ(d.driver->configLEDs().size(), 2u);
    // Each listing is programmed, so the one board gets its 14 writes twice. The strips stay at
    // two because a repeated strip does not add an entry.
    EXPECT_EQ(five.writes().size(), 28u);
}

TEST(Tyndrel, ASlowConfigurationStillEndsInPatterns) {
    Driver d;
    auto& five = d.board(5, {"Plug0"});
    five.leaveUnanswered(0x1018, 2);  // the product code: 30 s of retries
    d.start();
    auto out = d.spawn(d.driver->setLightPatterns(colours()));
    ASSERT_TRUE(d.loop.runUntil([&] { return out.done(); }, 200.0));
    // 5 s of detection plus three tries of 10 s make 35 s; the bound leaves a little slack.
    EXPECT_GE(d.loop.monotonic(), 34.95);
    ASSERT_FALSE(out.task->exception());
    EXPECT_EQ(*out.value, (std::vector<std::string>{"Plug0"}));
    EXPECT_EQ(five.writes().size(), 14u);
    // The driver has to remain usable after the lost read: 512 + 40 = 552.
    d.show(RGBState::RGB_STATE_CHARGING, 40, "Plug0");
    EXPECT_EQ(five.stripState(0), 552);
}

TEST(Tyndrel, AFailedConfigurationFailsThePatternsAtOnceAndStripStatesTimeOut) {
    // A data sheet without the product code: the task fails when it looks the entry up.
    const auto dir = std::filesystem::temp_directory_path() / ("tyndrel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto broken = (dir / "broken.eds").string();
    {
        std::ifstream in(utils::Tyndrel::edsFilePath());
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        // 26 is the length of the text searched for. If the data sheet no longer contained it,
        // find() would return npos and replace() would throw, so the test cannot pass on an
        // unchanged copy.
        text.replace(text.find("ParameterName=Product code"), 26, "ParameterName=Product number");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the driver reads it.
        std::ofstream(broken) << text;
    }
    Driver d;
    d.board(5, {"Plug0"});
    d.start(broken);
    auto out = d.spawn(d.driver->setLightPatterns({}));
    ASSERT_TRUE(d.loop.runUntil([&] { return out.done(); }, 200.0));
    EXPECT_TRUE(out.task->exception());
    // The failure arrives soon after the 5 s window; the caller does not sit out a timeout.
    EXPECT_LT(d.loop.monotonic(), 10.0);
    EXPECT_FALSE(d.driver->patternsSet());
    const double t0 = d.loop.monotonic();
    auto strip = d.spawn(d.driver->setLEDColor(RGBState::RGB_STATE_READY, std::nullopt, "Plug0"));
    ASSERT_TRUE(d.loop.runUntil([&] { return strip->done(); }, 100.0));
    EXPECT_TRUE(strip->exception());
    // A strip state waits up to 30 s for the patterns and then throws. Here they can no longer
    // come, because the configuration has failed.
    EXPECT_NEAR(d.loop.monotonic() - t0, 30.0, 0.05);
    std::filesystem::remove_all(dir);
}

TEST(Tyndrel, NoBoardMeansConfiguredAfterTheWindowWithoutARequest) {
    Driver d;
    d.start();
    // Just past the 5 s window. Nothing but start() has been called, so the driver reaches this
    // state by itself.
    d.loop.advance(5.01);
    EXPECT_TRUE(d.driver->configured());
    EXPECT_TRUE(d.requests.empty());
    EXPECT_TRUE(d.log->lines.empty());
    // Without boards the call still succeeds, with no plugs, and marks the patterns as set, so
    // later strip states need not wait.
    EXPECT_TRUE(d.configure().empty());
    EXPECT_TRUE(d.driver->patternsSet());
}

TEST(Tyndrel, AStripStateWaitsForThePatterns) {
    Driver d;
    auto& five = d.board(5, {"Plug0"});
    d.start();
    // Started before the patterns on purpose: the write must be held back until setLightPatterns()
    // is through.
    auto strip = d.spawn(d.driver->setLEDColor(RGBState::RGB_STATE_READY, std::nullopt, "Plug0"));
    auto patterns = d.spawn(d.driver->setLightPatterns({}));
    ASSERT_TRUE(d.loop.runUntil([&] { return strip->done(); }, 60.0));
    EXPECT_FALSE(strip->exception());
    EXPECT_EQ(five.stripState(0), 868);
    // 14 pattern writes, made even for an empty colour dictionary, plus the one strip state.
    EXPECT_EQ(five.writes().size(), 15u);
}

}  // namespace
}  // namespace lightstest

namespace lightstest {
namespace {

TEST(Tyndrel, ADriverDestroyedWhileARequestWaitsLeavesNothingBehind) {
    Driver d;
    auto& five = d.board(5, {"Plug0"});
    // Keeps the count read open, so the driver is destroyed in the middle of a request.
    five.leaveUnanswered(0x2000, 1);
    d.start();
    auto strip = d.spawn(d.driver->setLEDColor(RGBState::RGB_STATE_READY, std::nullopt, "Plug0"));
    // Detection ends at 5 s, so at 7 s the first try is 2 s old and the next would be due 8 s
    // later.
    d.loop.advance(7.0);  // the count read waits for its answer
    d.driver.reset();
    // Long enough for the two remaining tries, had anything of the driver survived to send them.
    d.loop.advance(60.0);
    // The waiting strip task must come to an end too, instead of hanging on patterns that no
    // driver will set.
    EXPECT_TRUE(strip->done());
    // Just the first count read: no retry followed the destruction.
    EXPECT_EQ(d.requests.size(), 1u);
}

}  // namespace
}  // namespace lightstest
