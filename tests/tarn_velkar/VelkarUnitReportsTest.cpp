// Power stack controller: what a unit's report of its state does to the profiles naming it,
// as the event log tells it, the self check's end and the units used for heating.

#include "VelkarTestSupport.hpp"

using namespace tarntest;
using tarn::VelkarUnitState;

namespace {

// Both helpers only read what the log already holds, so a test runs the loop until the report has
// been handled before it calls them.
class VelkarUnitReportsTest : public VelkarFixture {
  protected:
    // The entry with `topic` right-aligned in 20 characters, then `text`.
    std::optional<LogEntry> line(const std::string& topic, const std::string& text) const {
        // The size is compared before the subtraction because it is unsigned: 20 - 21 would wrap
        // to a huge count. "PowerStack0" has 11 characters and gets 9 blanks; a topic of 20 or
        // more gets none.
        const std::string padded =
            std::string(topic.size() < 20 ? 20 - topic.size() : 0, ' ') + topic + ";" + text;
        // Only the end of an entry has to match, so whatever the log puts before the topic is
        // ignored. The first match wins, which hides repeats of the same line.
        for (const auto& e : events.entries())
            if (e.text.ends_with(padded)) return e;
        return std::nullopt;
    }
    void expectLine(const std::string& topic, const std::string& text, framework::LogLevel level) {
        const auto entry = line(topic, text);
        // A failed ASSERT leaves this helper only, and the test goes on. It keeps the empty
        // optional from being dereferenced below.
        ASSERT_TRUE(entry) << text << "\n" << events.all();
        EXPECT_EQ(entry->level, level) << text;
    }
};

TEST_F(VelkarUnitReportsTest, ReportsOfLinkingAndLeavingAreLoggedForEachProfile) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2")->setNeverReady(true);
    tarn::Velkar& s = build(false, false);
    // The lines about adding and removing are expected at Debug, so the level is set before the
    // request that leads to the first of them.
    framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Debug);
    deliver("PowerProfileSourceRequest",
            request("P1", "CREATE", {id("PowerUnit1"), id("PowerUnit2")}));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
    expectLine(id("PowerUnit1"), "Added power unit to present units (profile=P1)",
               framework::LogLevel::Debug);

    // The unit that never linked goes back: it stays assigned, and the log says it never was
    // synchronized.
    s.velkarUnits().at(id("PowerUnit2"))->setNewState(VelkarUnitState::RELEASE);
    // The wait is on the log line because PowerUnit2 never entered synchronizedUnits, so its
    // release changes nothing there to wait for.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return line(id("PowerUnit2"),
                        "Power unit went to RELEASE "
                        "but was never synchronized "
                        "(profile=P1)")
                .has_value();
        },
        30.0))
        << events.all();
    EXPECT_EQ(
        line(id("PowerUnit2"), "Power unit went to RELEASE but was never synchronized (profile=P1)")
            ->level,
        framework::LogLevel::Info);
    EXPECT_EQ(s.findProfile("P1")->assignedUnits.size(), 2u);

    // PowerUnit1 is the one synchronized unit, so its release takes the set from one entry to none
    // and can be awaited there.
    s.velkarUnits().at(id("PowerUnit1"))->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.empty(); }, 30.0));
    expectLine(id("PowerUnit1"), "Removed power unit from synchronized units (profile=P1)",
               framework::LogLevel::Debug);
}

TEST_F(VelkarUnitReportsTest, TheLastUnitToLinkInTheSelfCheckEndsItWithTheSuccessLine) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build(false);
    ASSERT_TRUE(loop.runUntil([&] { return s.pusInSelfCheck().empty(); }, 30.0));
    expectLine("PowerStack0",
               "Self check successful. All configured units are present on the system: "
               "['0042-PS0-PowerUnit1', '0042-PS0-PowerUnit2']",
               framework::LogLevel::Info);
    // expectLine stops at the first match and would pass with a second success line; the count
    // rules that out.
    EXPECT_EQ(events.count("Self check successful"), 1u);
}

TEST_F(VelkarUnitReportsTest, AHeatingUnitLeavesTheHeatingUnitsOnceItHasReleased) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    framework::AsyncEvent done(loop);
    auto cycle = framework::Task::create(
        loop, s.applyHeatingCycle({id("PowerUnit1"), id("PowerUnit2")}, done));
    // The heating profile is looked up while the cycle is starting, so the predicate allows for
    // null before it counts the units.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            const tarn::Sulvane* p = s.findProfile(tarn::Velkar::HEATING_PROFILE_ID);
            return p && p->synchronizedUnits.size() == 2;
        },
        10.0));
    // Linked for heating: still heating units.
    EXPECT_EQ(s.heatingPowerUnits(), (std::set<std::string>{id("PowerUnit1"), id("PowerUnit2")}));
    // The event lets the cycle end. The units' leaving is awaited separately and for longer, as it
    // depends on their release and not just on the task being done.
    done.set();
    ASSERT_TRUE(loop.runUntil([&] { return cycle->done(); }, 5.0));
    ASSERT_TRUE(loop.runUntil([&] { return s.heatingPowerUnits().empty(); }, 30.0));
    EXPECT_TRUE(s.sulvanes().empty());
}

}  // namespace
