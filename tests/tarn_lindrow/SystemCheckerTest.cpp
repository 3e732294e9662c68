// The voltage check of the power stacks: a test profile per stack, the stack's answers, the
// time-out, and the end that always releases the test profiles and lets charging start again.

#include "tarn_lindrow/LindrowBench.hpp"
#include "domain/WebCommandMessages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The id is the prefix VOLTAGE-CHECK- followed by the stack's name. The tests answer under this
// id, so it has to match the one the checker builds.
constexpr const char* CHECK_PROFILE = "VOLTAGE-CHECK-1234-PS0";

struct CheckBench : LindrowBench {
    SystemChecker& checker() { return lindrow->systemChecker(); }
    // Returns whether the check was accepted, not whether it passed. Settling afterwards lets the
    // test profile go out before a test looks at the sent messages or answers them.
    bool start() {
        const bool started = checker().runCheck(domain::SystemCheckType::VELKAR_VOLTAGE_CHECK);
        settle();
        return started;
    }
    // Runs virtual time until the check is over, for at most the given seconds; false means that
    // it was still running then.
    bool endsWithin(double seconds) {
        return hub.loop.runUntil([&] { return !checker().isRunning(); }, seconds);
    }
    // Holds the TEST request and the later TERMINATE alike, in the order sent, so a finished check
    // with a reachable stack gives two entries.
    std::vector<Json> requests() const { return sentTo(STACK, "PowerProfileSourceRequest"); }
};

TEST(SystemChecker, GivesEachStackATestProfileOfAllItsUnitsAtTheCheckVoltage) {
    CheckBench b;
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(b.checker().isRunning());
    EXPECT_THAT(b.checker().runningProfiles(), ElementsAre(CHECK_PROFILE));
    const auto sent = b.requests();
    ASSERT_THAT(sent, SizeIs(1));
    const auto request = framework::fromFieldMap<PowerProfileSourceRequest>(sent[0]);
    EXPECT_EQ(request.profileId, CHECK_PROFILE);
    EXPECT_EQ(request.profileAction, PowerProfileAction::TEST);
    EXPECT_THAT(request.assignedUnits, ElementsAre(PU0, PU1));
    // The range starts at 0 V and has the check voltage as its upper end, so the stack is not held
    // to a minimum.
    EXPECT_EQ(request.assignedVoltageRange, (domain::Range{0.0, SystemChecker::VOLTAGE_CHECK_VOLTAGE}));
    EXPECT_THAT(request.presentUnits, IsEmpty());
    // One at a time.
    EXPECT_FALSE(b.checker().runCheck(domain::SystemCheckType::VELKAR_VOLTAGE_CHECK));
}

// Every way a stack can answer, or fail to: the check ends (by the answers or within its
// time-out), terminates the test profile, says per stack what it found, and a charge starts after.
TEST(SystemChecker, EndsWithAResultPerStackWhateverTheStackAnswersAndChargingStartsAfter) {
    struct Case {
        const char* name;
        // An empty outer list means that the stack never answers, while {{}} is one answer that
        // names no unit.
        std::vector<std::vector<std::string>> answers;  // synchronized units, answer by answer
        std::string state;                              // of the last answer
        bool disconnected;
        bool passed;
        // Upper limit for the virtual time between the last answer and the end. 0.1 stands for an
        // end without waiting, timeout + 0.1 for a check that has to run into its time-out.
        double endsBefore;  // s
        const char* result;
    };
    const double timeout = SystemChecker::VOLTAGE_CHECK_TIMEOUT;
    // The texts also fix which units are named: with only PU0 synchronized, the failure lists
    // PowerUnit1 alone, and without an answer it lists both.
    const std::vector<Case> cases{
        {"both units reach the voltage", {{PU0}, {PU0, PU1}}, "OK", false, true, 0.1,
         "Voltage check of power stack 1234-PS0: passed, 1234-PS0-PowerUnit0, 1234-PS0-PowerUnit1 reached 400.0 V"},
        {"one unit never does", {{PU0}}, "OK", false, false, timeout + 0.1,
         "Voltage check of power stack 1234-PS0: failed, 1234-PS0-PowerUnit1 did not reach 400.0 V within 40 s"},
        {"the stack answers nothing", {}, "OK", false, false, timeout + 0.1,
         "failed, 1234-PS0-PowerUnit0, 1234-PS0-PowerUnit1 did not reach 400.0 V within 40 s"},
        {"the stack refuses", {{}}, "ERROR", false, false, 0.1,
         "Voltage check of power stack 1234-PS0: failed, the power stack answered ERROR"},
        {"the stack is not reachable", {}, "OK", true, false, 0.1,
         "Voltage check of power stack 1234-PS0: failed, the test profile could not be sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench per case, so that the log, the sent requests and the last results hold this
        // case only.
        CheckBench b;
        // Has to happen before the start, because the test profile is sent there. The start still
        // returns true; the failed sending shows up as the stack's result.
        if (c.disconnected) b.hub.server.disconnected.insert(STACK);
        ASSERT_TRUE(b.start());
        // Only the last answer carries the state of the case; those before it are OK. For the
        // first case this means PU0 alone, then PU0 and PU1, and the check may end only with the
        // second.
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            b.stackReports(CHECK_PROFILE, {.state = i + 1 == c.answers.size() ? c.state : "OK",
                                           .synchronizedUnits = c.answers[i]});
        // Taken after the answers, so a check that they have already ended measures about 0 s.
        const double since = b.hub.loop.monotonic();
        // The 5 s on top let a late end still be seen, and then be judged by the limit of the case
        // in the next line.
        ASSERT_TRUE(b.endsWithin(timeout + 5.0));
        EXPECT_LT(b.hub.loop.monotonic() - since, c.endsBefore);
        ASSERT_THAT(b.checker().lastResults(), SizeIs(1));
        EXPECT_EQ(b.checker().lastResults()[0].passed, c.passed);
        EXPECT_THAT(b.checker().lastResults()[0].text, ::testing::HasSubstr(c.result));
        EXPECT_THAT(b.hub.log.containing(c.result), SizeIs(1));
        EXPECT_THAT(b.hub.log.containing("Voltage check ended: " + std::string(c.passed ? "1" : "0") +
                                         " of 1 power stack(s) passed"),
                    SizeIs(1));
        // A reachable stack got exactly two requests, the test profile and its TERMINATE. An
        // unreachable one is connected again instead, since the charge below needs it.
        if (!c.disconnected) {
            const auto sent = b.requests();
            ASSERT_THAT(sent, SizeIs(2));
            EXPECT_EQ(framework::fromFieldMap<PowerProfileSourceRequest>(sent[1]).profileAction,
                      PowerProfileAction::TERMINATE);
        } else {
            b.hub.server.disconnected.erase(STACK);
        }
        // A new charge is the proof that the check has let go of the stack, whatever its result
        // was.
        EXPECT_EQ(b.send(PLUG0, "CREATE").state, PowerProfileResponseCode::OK);
    }
}

// The stack answers while its units release after the check: taken silently for a while, then
// an answer for the old test profile is a stranger's again.
TEST(SystemChecker, ReleaseAnswersAfterTheEndAreTakenSilentlyForAWhile) {
    CheckBench b;
    ASSERT_TRUE(b.start());
    // Both units are at the voltage, so the check passes and ends before the release answers below
    // arrive.
    b.stackReports(CHECK_PROFILE, {.synchronizedUnits = {PU0, PU1}});
    ASSERT_TRUE(b.endsWithin(1.0));
    // Drops the lines of the check itself, so that the searches below see only what the late
    // answers write.
    b.hub.log.clear();
    b.stackReports(CHECK_PROFILE, {.synchronizedUnits = {PU1}});
    b.stackReports(CHECK_PROFILE, {.synchronizedUnits = {}});
    EXPECT_THAT(b.hub.log.containing("without an active PowerProfile"), IsEmpty());
    // The shrinking unit lists of the release must not turn the stored result into a failure.
    EXPECT_TRUE(b.checker().lastResults()[0].passed);
    // The profile stays known for RELEASE_LISTEN_TIME after the end, although isRunning() is
    // already false; 0.1 s later it has to be gone from runningProfiles().
    b.hub.loop.advance(SystemChecker::RELEASE_LISTEN_TIME + 0.1);
    EXPECT_THAT(b.checker().runningProfiles(), IsEmpty());
    // The same answer as before, now past the listening time, has to give the one warning line
    // that was missing above.
    b.stackReports(CHECK_PROFILE, {.synchronizedUnits = {}});
    EXPECT_THAT(b.hub.log.containing("without an active PowerProfile"), SizeIs(1));
}

TEST(SystemChecker, AnUnknownCheckIsRefusedWithAnErrorLine) {
    CheckBench b;
    EXPECT_FALSE(b.checker().runCheck("RELAY_CHECK"));
    EXPECT_FALSE(b.checker().isRunning());
    EXPECT_THAT(b.hub.log.containing("Unknown system check RELAY_CHECK"), SizeIs(1));
    EXPECT_THAT(b.requests(), IsEmpty());
    // A refused check must not leave charging blocked, so a normal CREATE goes through straight
    // away.
    EXPECT_EQ(b.send(PLUG0, "CREATE").state, PowerProfileResponseCode::OK);
}

}  // namespace
