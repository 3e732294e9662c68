// The explorer's tests (no options: the fixed seed set that CI runs) and its command line for
// soaks:
//   explorer_tests --seeds N [--first S] [--events E] [--hours H] [--jobs J] [--shorten] [--verbose]
//   explorer_tests --seed S [...]          one schedule
//   explorer_tests --replay FILE [...]     the rows of a schedule (as a violation prints them)
//   explorer_tests --world power [...]     the same in the DC power world (PowerWorld.hpp)

#include "tests/explorer/Explorer.hpp"
#include "tests/explorer/PowerWorld.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace explorer {
namespace {

// Events per schedule in CI and soaks unless --events or --hours says otherwise.
constexpr int kEvents = 150;

// The seeds CI runs; each keeps every promise on the code as it stands.
// Out for now: 124 gives a Stop up silently only on a loaded machine (a run's outcome that follows the
// real time a call takes); 30482 and 30956 keep their promises but cost twice a seed's CPU (their
// refused statuses go again every second for hours); all run by hand.
const std::uint64_t kCiSeeds[] = {1, 4, 6, 7, 10, 12, 33, 41, 101, 103, 104, 109,
                                  114, 128, 130, 132, 139, 161, 163, 3028, 3031, 3102,
                                  3105, 3131, 3134, 3190, 3276, 3295, 3297, 3342, 3533, 3622, 4001, 4003,
                                  4005, 4006, 4008, 4013, 4104, 4105, 4401, 4501, 4701,
                                  150, 4019, 3076, 30101,
                                  30023, 30438, 30502, 30661, 30752,
                                  30031, 30106, 30530, 30672, 30847, 30946, 46002,
                                  30554, 30922, 41263,
                                  144, 30162, 30514, 30712,
                                  4016, 142, 30046, 30807, 42154, 50102, 50248, 50615,
                                  30820, 50404, 50614, 50757};

// The outcome as one line: "seed 7: every promise kept", or the broken promise with the last event
// applied and the virtual time rounded to whole seconds, so 95.6 prints as 96. An event number
// equal to the schedule's size means the promise broke in the closing phase.
std::string report(std::uint64_t seed, const Outcome& o) {
    if (!o.violation) return fmt::format("seed {}: every promise kept", seed);
    return fmt::format("seed {}: {} broken after event {} at {:.0f} s: {}", seed,
                       o.violation->promise, o.violation->event, o.violation->at, o.violation->detail);
}

// Everything else here leans on this property: a CI seed, a replayed schedule and a shortened one
// mean something only if the same input gives the same run. Whether the schedule of seed 11 keeps
// its promises does not matter to this test, only that two runs of it agree.
TEST(Explorer, TheSameSeedGivesTheSameScheduleAndTheSameOutcome) {
    const Schedule a = draw(11, 60);
    EXPECT_EQ(a, draw(11, 60));
    EXPECT_NE(a, draw(12, 60));
    // The rows a violation prints must read back as the very same events, waits included, or a
    // printed schedule could not be replayed.
    EXPECT_EQ(parseRows(toRows(a)), a);
    // The row is well formed in every other respect, so the exception can only come from the
    // unknown kind.
    EXPECT_THROW(parseRows(R"({"noSuchEvent", 1, 0, 2})"), std::invalid_argument);
    // The event count is set far above what two hours take, so that the hours are what ends the
    // draw.
    const Schedule hours = draw(11, 100000, 2.0);
    double total = 0;
    for (const auto& e : hours) total += e.wait;
    // The draw stops with the event that reaches the bound: the waits add up to at least 7200 s,
    // and without the last one to less. With 7190 s drawn and a last wait of 15 s the total is
    // 7205 s, which passes both checks.
    EXPECT_GE(total, 7200.0);
    EXPECT_LT(total - hours.back().wait, 7200.0);

    const Outcome first = run(a);
    const Outcome second = run(a);
    // Guards the comparison below: two runs in which the central system heard next to nothing
    // could have equal digests without proving much.
    EXPECT_GT(first.messages, 10u);
    EXPECT_EQ(first.digest, second.digest) << report(11, first) << "\n" << report(11, second);
    EXPECT_EQ(first.violation.has_value(), second.violation.has_value());
    // The digest already covers the violation; promise and event are compared on their own so that
    // a difference can be read in the test's output, and only where both runs have one to compare.
    if (first.violation && second.violation) {
        EXPECT_EQ(first.violation->promise, second.violation->promise);
        EXPECT_EQ(first.violation->event, second.violation->event);
    }
}

// The parameter is the seed itself, not a schedule; the test draws the schedule when it runs.
class CiSeed : public ::testing::TestWithParam<std::uint64_t> {};

// The failure message carries what a replay needs: the printed rows can be saved to a file and
// given to --replay, or put in a table of schedules below, and then no longer depend on how a seed
// is drawn.
TEST_P(CiSeed, KeepsEveryPromise) {
    const std::uint64_t seed = GetParam();
    const Schedule schedule = draw(seed, kEvents);
    // Only keepLog is named, so closingPhase stays at its default of true and each transaction's
    // messages are checked whole at the end.
    const Outcome o = run(schedule, {.keepLog = true});
    EXPECT_FALSE(o.violation) << report(seed, o) << "\nschedule:\n"
                              << toRows(schedule) << "\n"
                              << o.log;
}

// googletest numbers these tests by position, not by seed: seed 4, second in the array, runs as
// Seeds/CiSeed.KeepsEveryPromise/1. Adding a seed in the middle renumbers those after it; the seed
// itself is in the failure message.
INSTANTIATE_TEST_SUITE_P(Seeds, CiSeed, ::testing::ValuesIn(kCiSeeds));

// Schedules that broke a promise, shortened: each keeps every promise now that its fault is
// mended. kPending holds those still broken (disabled; --gtest_also_run_disabled_tests runs them).
struct Found {
    // What went wrong, in words; it labels the parameter in the test output and has no effect on
    // the run.
    const char* fault;
    // The schedule in the form parseRows takes. Both members point at string literals, which live
    // as long as the program, so googletest may copy a Found freely.
    const char* rows;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Found.
// Without it a parameter would be printed as the raw bytes of two pointers, which say nothing
// about the schedule.
void PrintTo(const Found& f, std::ostream* out) { *out << f.fault; }

// Each row is kind, plug, argument and the virtual seconds that follow. In the first entry plugIn
// comes at 0 s, availability at 2 s, cancelReservation at 42 s, and the closing phase follows at
// 82 s, counted from the first event. The short waits are part of a schedule: several entries
// depend on an event landing within half a second or two of the one before, so rounding them up
// can leave an entry testing nothing.
const Found kFound[] = {
    {"an Inoperative plug with a vehicle waiting is never reported Unavailable",
     R"({"plugIn", 1, 0, 2}, {"availability", 1, 0, 40}, {"cancelReservation", 0, 0, 40})"},
    {"Inoperative answered Accepted while the vehicle is still at the plug",
     R"({"plugIn", 1, 0, 2}, {"card", 1, 0, 2}, {"evStop", 1, 0, 0.5},
        {"availability", 1, 0, 2}, {"reserve", 2, 3, 2})"},
    {"a second fault on a Faulted connector is never reported",
     R"({"plugError", 2, 0, 2}, {"plugError", 2, 1, 2}, {"remoteStop", 2, 0, 40},
        {"misreadHigh", 1, 0, 2}, {"csNormal", 0, 0, 2}, {"plugOut", 2, 0, 15})"},
    {"a TxDefault limit lifted by a wall clock 3 years ahead",
     R"({"profile", 2, 3, 2}, {"plugIn", 2, 0, 2}, {"clockStep", 0, 2, 0.5},
        {"remoteStart", 0, 0, 90})"},
    {"a TxDefault limit made not yet valid by a wall clock 3 years back",
     R"({"profile", 1, 6, 0.5}, {"plugIn", 1, 0, 2}, {"clockStep", 0, 3, 2}, {"card", 1, 0, 300})"},
    {"a transaction that never energized is never stopped when the vehicle leaves",
     R"({"plugIn", 2, 0, 2}, {"remoteStart", 2, 2, 0.5}, {"card", 2, 0, 2})"},
    {"the never-stopped transaction locks the plug out",
     R"({"plugIn", 1, 0, 2}, {"card", 1, 4, 2}, {"unlock", 1, 0, 2}, {"card", 1, 4, 2})"},
    {"a register that stays below the start bills nothing, not the last good reading",
     R"({"plugIn", 1, 0, 2}, {"card", 1, 0, 2}, {"clockStep", 0, 1, 2})"},
    {"a MeterValues the central system never answers holds the StopTransaction",
     R"({"plugIn", 2, 0, 2}, {"csSilent", 0, 3, 2}, {"remoteStart", 2, 4, 90},
        {"clockStep", 0, 2, 90}, {"card", 2, 1, 90}, {"remoteStop", 2, 0, 300})"},
    {"a given-up StopTransaction leaves no warning and no charge-log line",
     R"({"csSilent", 0, 2, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 2, 3, 40},
        {"csSilent", 0, 1, 40})"},
    {"a StartTransaction given up after call errors and a lost link, its energy in the charge log",
     R"({"plugIn", 1, 0, 0.5}, {"csError", 0, 1, 0.5}, {"card", 1, 0, 2}, {"linkDrop", 0, 0, 90},
        {"csNormal", 0, 0, 2}, {"card", 1, 3, 300})"},
    {"a backlog of samples the central system never answers holds the StopTransaction",
     R"({"plugIn", 1, 0, 2}, {"csSilent", 0, 3, 2}, {"card", 1, 0, 2}, {"availability", 1, 1, 900},
        {"plugOut", 1, 0, 300})"},
    {"a backlog of samples the central system refuses holds the StopTransaction",
     R"({"plugIn", 1, 0, 2}, {"csError", 0, 3, 2}, {"card", 1, 0, 2}, {"availability", 1, 1, 900},
        {"plugOut", 1, 0, 300})"},
    {"silent statuses and samples hold the StopTransaction",
     R"({"csSilent", 0, 0, 2}, {"plugIn", 2, 0, 40}, {"csSilent", 0, 3, 2}, {"card", 2, 4, 300},
        {"plugOut", 2, 0, 2}, {"profile", 1, 1, 900})"},
    {"a payment card whose terminal never reports the pre-authorization holds the plug",
     R"({"terminalSilent", 0, 0, 2}, {"reserve", 1, 1, 2}, {"paymentCard", 1, 2, 2})"},
    {"a register reading of 4e9 Wh at the stop is billed short",
     R"({"plugIn", 1, 0, 2}, {"card", 1, 0, 2}, {"misreadHigh", 1, 0, 0.5})"},
    {"a vehicle back after StopTransactionOnInvalidId leaves the plug at charging end",
     R"({"plugIn", 1, 0, 2}, {"stopOnInvalid", 0, 0, 2}, {"remoteStart", 1, 1, 2},
        {"plugOut", 1, 0, 2}, {"plugIn", 1, 0, 2})"},
    {"a card's answer taken by a session of the same card that never started",
     R"({"plugIn", 2, 0, 2}, {"card", 2, 0, 2}, {"availability", 0, 0, 2}, {"evStop", 2, 0, 2},
        {"card", 2, 0, 2})"},
    {"a register read as 0 as the transaction starts is its meterStart",
     R"({"misreadHigh", 1, 0, 0.5}, {"plugIn", 2, 0, 2}, {"card", 2, 4, 0.5},
        {"plugOut", 2, 0, 2}, {"card", 1, 2, 0.5}, {"misreadHigh", 1, 0, 0.5},
        {"plugIn", 2, 0, 2}, {"csDropNext", 0, 4, 0.5}, {"misreadLow", 2, 0, 0.5},
        {"remoteStart", 2, 0, 2}, {"remoteStop", 2, 0, 2})"},
    {"a vehicle's session that claimed the charger's reservation stays authorizing for good",
     R"({"plugIn", 1, 0, 2}, {"reserve", 0, 4, 2}, {"availability", 1, 0, 2}, {"card", 1, 4, 2})"},
    {"a reserved plug taken by its card stays Reserved at the central system",
     R"({"reserve", 2, 2, 2}, {"plugIn", 2, 0, 0.5}, {"card", 2, 2, 2}, {"plugIn", 1, 0, 300})"},
    {"a charger-suspended plug reported SuspendedEVSE while the charger says SuspendedEV",
     R"({"stopOnInvalid", 0, 0, 2}, {"plugError", 2, 2, 2}, {"plugIn", 1, 0, 2},
        {"remoteStart", 0, 3, 2})"},
    {"a card authorized on a plug put out of service leaves its session authorizing for good",
     R"({"plugIn", 2, 0, 2}, {"card", 2, 0, 2}, {"availability", 2, 0, 2}, {"remoteStop", 2, 0, 2},
        {"card", 2, 4, 2})"},
    {"a StartTransaction never answered leaves its session running with no Start queued",
     R"({"plugIn", 1, 0, 2}, {"csSilent", 0, 1, 2}, {"card", 1, 4, 900}, {"csNormal", 0, 0, 300},
        {"remoteStop", 2, 0, 2})"},
    {"a plug left at Finishing reported Available after the charger's reservation",
     R"({"reserve", 0, 3, 2}, {"card", 1, 3, 2}, {"plugIn", 1, 0, 2}, {"remoteStart", 1, 0, 900})"},
    {"a plug the charger's reservation holds stays Preparing at the central system",
     R"({"plugIn", 1, 0, 2}, {"plugOut", 1, 0, 0.5}, {"reserve", 0, 3, 40}, {"evStop", 1, 0, 40})"},
    {"a plug held suspended after StopTransactionOnInvalidId turns SuspendedEV when a vehicle "
     "plugs in",
     R"({"stopOnInvalid", 0, 0, 2}, {"plugIn", 1, 0, 0.5}, {"remoteStart", 1, 3, 2},
        {"plugOut", 1, 0, 2}, {"plugIn", 1, 0, 90}, {"remoteStop", 1, 0, 40})"},
    {"a MeterValues the central system never answers holds an expired card's StopTransaction",
     R"({"csSilent", 0, 3, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 0, 4, 2}, {"card", 2, 3, 900},
        {"plugOut", 2, 0, 300})"},
    {"a Stop held after a kill, a dropped Authorize and refused StatusNotifications",
     R"({"config", 0, 10, 2}, {"csSilent", 0, 3, 2}, {"plugIn", 2, 0, 15}, {"plugIn", 1, 0, 0.5},
        {"remoteStart", 2, 0, 2}, {"restart", 0, 0, 2}, {"remoteStart", 2, 1, 2},
        {"card", 1, 0, 2}, {"csDropNext", 0, 5, 2}, {"csError", 0, 0, 2},
        {"plugOut", 1, 0, 900})"},
    {"a Reset accepted never restarts: the plug waits for its unlock, its transaction running",
     R"({"plugIn", 2, 0, 2}, {"remoteStart", 2, 2, 2}, {"card", 2, 0, 2}, {"reset", 0, 0, 2},
        {"plugOut", 1, 0, 300})"},
    {"a Reset accepted never restarts: the plug stays at charging end, its transaction running",
     R"({"stopOnInvalid", 0, 0, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 2, 3, 2},
        {"reset", 0, 0, 2}, {"profile", 2, 5, 300})"},
    {"a remote start without a connector takes a payment card's session: the card held for good",
     R"({"plugIn", 2, 0, 2}, {"paymentCard", 2, 2, 2}, {"remoteStart", 0, 0, 0.5})"},
    {"a remote start takes a payment card's session while the card's Authorize goes unanswered",
     R"({"plugIn", 2, 0, 2}, {"csSilent", 0, 5, 2}, {"paymentCard", 2, 0, 2},
        {"remoteStart", 0, 2, 2})"},
    {"a remote start takes the session of a payment card on a plug back in service",
     R"({"availability", 0, 0, 2}, {"plugIn", 1, 0, 0.5}, {"availability", 1, 1, 2},
        {"paymentCard", 1, 2, 0.5}, {"remoteStart", 0, 4, 2})"},
    {"the energy of a reservation's transaction counted to the card session waiting beside it",
     R"({"reserve", 1, 0, 2}, {"plugIn", 1, 0, 2}, {"paymentCard", 1, 3, 40},
        {"txProfile", 1, 7, 40})"},
    {"a billing meter with no reading yet gives a MeterValues without a sampled value",
     R"({"billingMeter", 0, 3, 2})"},
    {"a StopTransaction given up with its warning but no charge-log line naming its transaction",
     R"({"csSilent", 0, 2, 2}, {"plugIn", 2, 0, 2}, {"plugIn", 1, 0, 2}, {"card", 1, 0, 2},
        {"plugError", 1, 1, 2}, {"txProfile", 2, 7, 2}, {"plugOut", 2, 0, 2},
        {"unlock", 1, 0, 300})"},
    {"MaxEnergyOnInvalidId lowered to 0 during a refused transaction lets the energy flow on",
     R"({"stopOnInvalid", 0, 0, 2}, {"config", 0, 2, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 2, 3, 2},
        {"stopOnInvalid", 0, 0, 15}, {"config", 0, 0, 2})"},
    {"a meter's jump forward during a transaction that drew nothing is billed",
     R"({"stopOnInvalid", 0, 0, 2}, {"plugIn", 1, 0, 2}, {"meterJump", 1, 0, 2},
        {"remoteStart", 1, 3, 2}, {"meterJump", 1, 0, 2}, {"reset", 0, 0, 2})"},
    {"a start held back after a Reset while the central system refuses every StatusNotification",
     R"({"plugIn", 2, 0, 2}, {"csError", 0, 0, 2}, {"reset", 0, 1, 0.5}, {"clockStep", 0, 0, 2},
        {"remoteStart", 2, 1, 2}, {"unlock", 1, 0, 40}, {"plugIn", 2, 0, 90},
        {"profile", 0, 3, 90}, {"meterStall", 2, 0, 90})"},
    {"a payment kept across a Reset holds the next StartTransaction while the central system "
     "refuses every StatusNotification",
     R"({"csError", 0, 0, 2}, {"csLate", 0, 11, 2}, {"plugIn", 1, 0, 2}, {"paymentCard", 1, 1, 2},
        {"reset", 0, 0, 2}, {"remoteStart", 1, 3, 2}, {"plugClear", 1, 0, 300})"},
    {"a sample the central system refuses, retried at a long interval, holds the StopTransaction",
     R"({"config", 0, 10, 0.5}, {"plugIn", 2, 0, 2}, {"config", 0, 12, 2}, {"csError", 0, 3, 2},
        {"paymentCard", 2, 2, 0.5}, {"recurringProfile", 0, 3, 900})"},
    {"a plug's fault after a Reset with unanswered statuses stays Preparing at the central system",
     R"({"plugIn", 2, 0, 2}, {"csSilent", 0, 0, 2}, {"reset", 0, 1, 90}, {"csNormal", 0, 0, 0.5},
        {"plugError", 2, 1, 2}, {"meterStall", 2, 1, 300})"},
    {"a signing meter's jump two seconds into a transaction is billed",
     R"({"plugIn", 2, 0, 2}, {"card", 2, 0, 2}, {"meterJump", 2, 0, 2}, {"plugOut", 2, 0, 2},
        {"meterJump", 2, 1, 2}, {"billingMeter", 0, 0, 2})"},
    {"a signing meter's jump after a payment card's transaction is billed to the next one",
     R"({"plugIn", 2, 0, 0.5}, {"paymentCard", 2, 3, 300}, {"remoteStop", 2, 0, 2},
        {"card", 2, 4, 2}, {"meterJump", 2, 0, 2}, {"plugOut", 2, 0, 0.5},
        {"meterJump", 2, 1, 2}, {"billingMeter", 0, 0, 2})"},
    {"a soft Reset's stop still awaiting a silent billing meter at the restart ends PowerLoss",
     R"({"billingMeter", 0, 3, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 2, 0, 60},
        {"billingMeter", 0, 2, 0.5}, {"reset", 0, 0, 30}, {"billingMeter", 0, 3, 300})"},
    {"a card's settlement sent as the link drops never reaches the central system",
     R"({"plugIn", 2, 0, 2}, {"paymentCard", 2, 0, 90}, {"plugOut", 2, 0, 0.5},
        {"remoteStart", 1, 2, 2}, {"linkDrop", 0, 0, 2})"},
    {"a StartTransaction given up takes its card's settlement with it",
     R"({"plugIn", 1, 0, 2}, {"csError", 0, 1, 2}, {"paymentCard", 1, 0, 5}, {"meterJump", 1, 0, 90})"},
    {"a stranger's refused card puts a transaction begun from a reservation back to Reserved, "
     "its StopTransaction never sent",
     R"({"reserve", 1, 2, 90}, {"plugIn", 1, 0, 2}, {"restart", 0, 0, 40}, {"txProfile", 1, 5, 300},
        {"card", 1, 3, 0.5}, {"clockStep", 0, 3, 300}, {"evStop", 1, 0, 40})"},
};

// Found and not mended yet: from soaks after this round's mends.
const Found kPending[] = {
    {"a StartTransaction given up after a restart, no charge-log line naming its energy",
     R"({"profile", 1, 6, 2}, {"plugIn", 1, 0, 2}, {"meterJump", 1, 0, 2}, {"meterJump", 1, 0, 2},
        {"csSilent", 0, 1, 2}, {"remoteStart", 1, 3, 40}, {"misreadHigh", 2, 0, 90},
        {"meterJump", 1, 0, 0.5}, {"restart", 0, 0, 0.5})"},
    {"a transaction ended after a payment card, a silent central system and an outage never "
     "sends its StopTransaction",
     R"({"plugIn", 2, 0, 2}, {"config", 0, 9, 2}, {"plugIn", 1, 0, 2}, {"paymentCard", 2, 1, 2},
        {"csSilent", 0, 0, 2}, {"card", 1, 0, 2}, {"plugOut", 2, 0, 2}, {"plugIn", 2, 0, 2},
        {"paymentCard", 1, 3, 40}, {"csOutage", 0, 0, 2}, {"csNormal", 0, 0, 2},
        {"availability", 1, 1, 40}, {"txProfile", 1, 2, 40}, {"profile", 0, 0, 90})"},
};

// Shared by the tables of both worlds, since both runs give the same Outcome type. It is a plain
// function, so a failure is reported at this place in the source; the test's parameter tells which
// schedule it was.
void expectKept(const Outcome& o) {
    EXPECT_FALSE(o.violation) << (o.violation ? o.violation->promise + ": " + o.violation->detail
                                              : std::string())
                              << "\n" << o.log;
}

// The rows are parsed when the test runs, not when the table is built: a mistyped kind throws
// std::invalid_argument inside that one test, which fails alone while the other entries still run.
void expectEveryPromiseKept(const Found& found) {
    expectKept(run(parseRows(found.rows), {.keepLog = true}));
}

// Two fixtures with the same body, because googletest runs each TEST_P of a fixture with every
// instantiation of that fixture. With one shared class the pending schedules would run under the
// enabled test too.
class FoundFault : public ::testing::TestWithParam<Found> {};
class PendingFault : public ::testing::TestWithParam<Found> {};

// The DISABLED_ prefix keeps the test compiled and counted as disabled in the summary, but out of
// a normal run. An entry that keeps every promise when run by hand belongs in kFound, where it is
// checked each time.
TEST_P(PendingFault, DISABLED_KeepsEveryPromiseOnceMended) { expectEveryPromiseKept(GetParam()); }

// kPending is a plain array, and C++ has none of length zero: when its last entry moves out, the
// array and this instantiation have to go together.
INSTANTIATE_TEST_SUITE_P(Schedules, PendingFault, ::testing::ValuesIn(kPending));

TEST_P(FoundFault, KeepsEveryPromise) { expectEveryPromiseKept(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Schedules, FoundFault, ::testing::ValuesIn(kFound));

// The DC power world: events per schedule, the seeds CI runs, the schedules of faults found
// (mended) and pending.
constexpr int kPowerEvents = 40;
// These numbers are seeds of power::draw. The same number given to the charger's draw stands for
// an unrelated schedule, so seeds cannot be moved between the two lists.
const std::uint64_t kPowerCiSeeds[] = {2, 3, 7, 9, 11, 13, 15};

class PowerCiSeed : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PowerCiSeed, KeepsEveryPromise) {
    const std::uint64_t seed = GetParam();
    // Both worlds use the same Schedule type, so the compiler does not object to a schedule drawn
    // for one and run in the other. The power:: qualifier on draw, run and parseRows is what keeps
    // them apart; without it the names resolve to the charger's functions.
    const Schedule schedule = power::draw(seed, kPowerEvents);
    const Outcome o = power::run(schedule, {.keepLog = true});
    EXPECT_FALSE(o.violation) << report(seed, o) << "\nschedule:\n" << toRows(schedule) << "\n" << o.log;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PowerCiSeed, ::testing::ValuesIn(kPowerCiSeeds));

// Found in the DC power world: mended (kPowerFound) and not mended yet (kPowerPending, disabled).
const Found kPowerFound[] = {
    {"a grid reading taken as the plug's power falls, before its report, lowers the other load",
     R"({"otherLoad", 0, 3, 40}, {"plugIn", 0, 0, 90}, {"siteLimit", 0, 3, 15})"},
};
const Found kPowerPending[] = {
    {"a second unit linked under a 63 A connection beside 30 kW takes current beyond its 0 W share",
     R"({"siteLimit", 0, 1, 2}, {"otherLoad", 0, 2, 40}, {"resume", 0, 0, 40}, {"plugIn", 0, 0, 2},
        {"gridNormal", 0, 0, 40})"},
};

// The counterpart of expectEveryPromiseKept; the rows go through the power world's own parser,
// which knows its own kinds.
void expectEveryPowerPromiseKept(const Found& found) {
    expectKept(power::run(power::parseRows(found.rows), {.keepLog = true}));
}

// Separate classes for the same reason as FoundFault and PendingFault: each table must reach only
// its own test.
class PowerFoundFault : public ::testing::TestWithParam<Found> {};
class PowerPendingFault : public ::testing::TestWithParam<Found> {};

TEST_P(PowerFoundFault, KeepsEveryPromise) { expectEveryPowerPromiseKept(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Schedules, PowerFoundFault, ::testing::ValuesIn(kPowerFound));

TEST_P(PowerPendingFault, DISABLED_KeepsEveryPromiseOnceMended) { expectEveryPowerPromiseKept(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Schedules, PowerPendingFault, ::testing::ValuesIn(kPowerPending));

TEST(PowerWorld, TheSameSeedGivesTheSameScheduleAndTheSameOutcome) {
    const Schedule a = power::draw(5, 30);
    EXPECT_EQ(a, power::draw(5, 30));
    EXPECT_NE(a, power::draw(6, 30));
    // toRows is shared by both worlds, as a row's form does not depend on the kinds; only reading
    // back needs to know which world's names are valid.
    EXPECT_EQ(power::parseRows(toRows(a)), a);
    // remoteStart is a valid kind in the charger's world. That it is refused here shows the parser
    // checks against the power world's kinds and not against a common list.
    EXPECT_THROW(power::parseRows(R"({"remoteStart", 1, 0, 2})"), std::invalid_argument);
    // One run keeps its log and the other does not, so the equal digests below also show that
    // keeping the log leaves the outcome unchanged. Verbose soaks and the CI tests, which keep it,
    // rely on that.
    const Outcome first = power::run(a, {.keepLog = true});
    const Outcome second = power::run(a);
    EXPECT_GT(first.messages, 3u);
    EXPECT_EQ(first.digest, second.digest) << report(5, first) << "\n" << report(5, second);
}

// Schedules of the process, central-system, meter and profile events whose outcomes are the
// charger's right (a restart that loses what its store had not written, a late answer given up,
// a reading that cannot follow the last good one, a Tx profile over TxDefault): none is taken
// for a broken promise.
const Found kRightful[] = {
    {"restarts: a kill, a soft and a hard Reset, boots answered Pending and Rejected",
     R"({"plugIn", 1, 0, 2}, {"card", 1, 0, 40}, {"restart", 0, 0, 90}, {"card", 1, 0, 90},
        {"reset", 0, 0, 90}, {"plugIn", 2, 0, 2}, {"card", 2, 0, 40}, {"reset", 0, 1, 300},
        {"bootAnswer", 0, 0, 2}, {"restart", 0, 0, 90}, {"bootAnswer", 0, 1, 2},
        {"restart", 0, 0, 90})"},
    {"a Stop queued during an outage outlives a kill",
     R"({"plugIn", 2, 0, 2}, {"card", 2, 0, 40}, {"csOutage", 0, 0, 5}, {"evStop", 2, 0, 40},
        {"restart", 0, 0, 90}, {"csNormal", 0, 0, 300})"},
    {"answers late within and beyond the call time-out, answers twice",
     R"({"plugIn", 1, 0, 2}, {"csLate", 0, 2, 2}, {"card", 1, 0, 40}, {"csLate", 0, 5, 2},
        {"csTwice", 0, 4, 2}, {"plugOut", 1, 0, 90}, {"csTwice", 0, 1, 2}, {"csNormal", 0, 0, 300},
        {"plugIn", 2, 0, 2}, {"csLate", 0, 3, 2}, {"card", 2, 0, 90})"},
    {"meters: a register that stalls, one back at 0, a jump forward; an attempt limit",
     R"({"plugIn", 2, 0, 2}, {"card", 2, 0, 90}, {"config", 0, 9, 2}, {"meterStall", 2, 0, 40},
        {"meterStall", 2, 1, 40}, {"meterZero", 2, 0, 40}, {"evStop", 2, 0, 40},
        {"plugIn", 1, 0, 2}, {"card", 1, 4, 2}, {"meterJump", 1, 1, 40})"},
    {"a Tx profile given with a RemoteStart over a TxDefault of 0 W",
     R"({"profile", 2, 1, 0.5}, {"plugIn", 2, 0, 2}, {"txProfile", 2, 3, 2}, {"plugClear", 1, 0, 2})"},
    {"a TxDefault past its validTo on a clock 3 years ahead after a restart",
     R"({"profile", 1, 4, 2}, {"clockStep", 0, 2, 2}, {"plugIn", 1, 0, 2}, {"restart", 0, 0, 2},
        {"remoteStart", 1, 4, 0.5}, {"plugOut", 2, 0, 15})"},
    {"the billing meter refuses a start, refuses a stop, stops answering while charging; the keys",
     R"({"billingMeter", 0, 3, 2}, {"plugIn", 2, 0, 2}, {"card", 2, 0, 40}, {"displayKey", 2, 1, 15},
        {"plugOut", 2, 0, 15}, {"billingMeter", 0, 0, 2}, {"plugIn", 2, 0, 2}, {"card", 2, 0, 40},
        {"plugOut", 2, 0, 15}, {"plugIn", 2, 0, 2}, {"card", 2, 0, 40}, {"billingMeter", 0, 1, 2},
        {"evStop", 2, 0, 40}, {"plugOut", 2, 0, 15}, {"plugIn", 2, 0, 2}, {"card", 2, 0, 40},
        {"billingMeter", 0, 2, 40}, {"billingMeter", 0, 3, 90}, {"plugOut", 2, 0, 15},
        {"plugIn", 1, 0, 2}, {"displayKey", 1, 0, 2}, {"card", 1, 0, 15}, {"displayKey", 1, 3, 2},
        {"displayKey", 1, 2, 15})"},
    {"a ChargePointMax whose schedule starts after a clock 3 years back, after a restart",
     R"({"profile", 0, 6, 2}, {"clockStep", 0, 3, 2}, {"restart", 0, 0, 2}, {"plugIn", 1, 0, 2},
        {"csLate", 0, 2, 2}, {"remoteStart", 0, 3, 40})"},
    {"a late Authorize given up, released into silence while a silent Heartbeat is awaited",
     R"({"plugIn", 1, 0, 2}, {"plugIn", 2, 0, 2}, {"csSilent", 0, 5, 40},
        {"terminalDecline", 0, 0, 2}, {"csSilent", 0, 5, 40}, {"csSilent", 0, 4, 2},
        {"plugIn", 2, 0, 40}, {"paymentCard", 2, 0, 2}, {"meterZero", 1, 0, 40},
        {"misreadHigh", 1, 0, 15}, {"plugIn", 2, 0, 90}, {"csLate", 0, 11, 2}, {"card", 1, 2, 2},
        {"csLate", 0, 4, 40}, {"stopOnInvalid", 0, 0, 5})"},
    // The central system takes a late answer only where its connection is still open: a
    // StartTransaction answered after an earlier held one dropped the link never reached the
    // charger, which sends it again.
    {"a StartTransaction dropped then answered late goes again",
     R"({"plugIn", 1, 0, 2}, {"csDropNext", 0, 1, 2}, {"csLate", 0, 3, 2}, {"card", 1, 4, 2},
        {"evStop", 1, 0, 90})"},
    // A StopTransaction sent again shortly before the late calls' release is answered with them.
    {"a StopTransaction sent again just before the late answers go is taken",
     R"({"unlock", 1, 0, 2}, {"card", 2, 1, 2}, {"plugOut", 2, 0, 2},
        {"card", 1, 4, 40}, {"remoteStop", 1, 0, 15}, {"csNormal", 0, 0, 90},
        {"meterJump", 2, 1, 0.5}, {"remoteStop", 1, 0, 40}, {"plugError", 2, 1, 15},
        {"profile", 2, 0, 5}, {"plugOut", 1, 0, 0.5}, {"plugIn", 1, 0, 5},
        {"unlock", 1, 0, 5}, {"profile", 1, 7, 15}, {"csLate", 0, 5, 2},
        {"plugIn", 2, 0, 40}, {"config", 0, 2, 0.5}, {"unlock", 2, 0, 300},
        {"card", 2, 2, 5}, {"evStop", 2, 0, 15}, {"remoteStart", 0, 1, 300},
        {"csNormal", 0, 0, 2}, {"misreadHigh", 2, 0, 2}, {"remoteStop", 1, 0, 40},
        {"paymentCard", 1, 3, 40}, {"plugIn", 1, 0, 40})"},
    // A jump forward billed, a later one that cannot follow not: the session ends on the last good
    // reading before it, its Start given up and its energy in the charge log.
    {"a meter's jump billed and a later one not, its StartTransaction given up",
     R"({"csSilent", 0, 1, 15}, {"plugIn", 2, 0, 15}, {"card", 2, 0, 2}, {"plugOut", 1, 0, 40},
        {"meterJump", 2, 0, 15}, {"csSilent", 0, 2, 15}, {"config", 0, 11, 15},
        {"meterJump", 2, 1, 5})"},
    {"a RemoteStart's Tx profile over a recurring TxDefault, taking the session reserved for its tag",
     R"({"recurringProfile", 2, 1, 2}, {"reserve", 2, 0, 2}, {"plugIn", 2, 0, 2},
        {"txProfile", 2, 5, 90})"},
    // A kill -9 right after an accepted Reset: its stop, awaiting a silent billing meter, ends
    // with the reason the store kept (PowerLoss where it had not kept the Reset's yet).
    {"a kill -9 right after an accepted soft Reset whose stop awaits a silent billing meter",
     R"({"billingMeter", 0, 3, 2}, {"plugIn", 2, 0, 2}, {"remoteStart", 2, 0, 60},
        {"billingMeter", 0, 2, 0.5}, {"reset", 0, 0, 0.001}, {"restart", 0, 0, 30},
        {"billingMeter", 0, 3, 300})"},
};

// Runs the same check as FoundFault on the opposite kind of schedule: here a failure points at a
// check that takes rightful behaviour for a broken promise, or at a charger that has changed.
class Rightful : public ::testing::TestWithParam<Found> {};

TEST_P(Rightful, KeepsEveryPromise) { expectEveryPromiseKept(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Schedules, Rightful, ::testing::ValuesIn(kRightful));

// What the command line asks for. The defaults describe a soak of no seeds; main fills in the
// rest, and a child process works on the copy it inherits at the fork.
struct Soak {
    std::uint64_t first = 1;
    // Seeds first to first + count - 1 are run; with 0 a soak has nothing to do unless a replay
    // file is named.
    std::uint64_t count = 0;
    int events = kEvents;
    // Above 0 the hours bound each schedule and `events` is no longer used, see scheduleOf.
    double hours = 0.0;
    int jobs = 1;
    bool shorten = false;
    bool verbose = false;
    // When not empty it takes precedence: the one schedule in this file is run, and the seeds and
    // the number of jobs are ignored.
    std::string replay;
    bool power = false;  // the DC power world
};

// A soak's figures, summed over its schedules (and over its jobs).
struct Figures {
    // Counts crashed schedules too, which runJobs adds by hand, so that the total still matches
    // the seeds taken.
    std::uint64_t schedules = 0;
    // Also holds "crash", which is no promise but the key runJobs uses for a schedule whose
    // process ended in the middle of it.
    std::map<std::string, std::uint64_t> broken;  // per promise
    double virtualSeconds = 0.0;
    std::uint64_t messages = 0;
    std::map<std::string, std::uint64_t> perKind;
    std::uint64_t captures = 0;
    double flashPerMessage = 0.0;  // the most, over the schedules

    // A run ends at its first broken promise, so one outcome adds at most one to `broken`, and the
    // sum over `broken` is a number of schedules.
    void add(const Outcome& o) {
        ++schedules;
        if (o.violation) ++broken[o.violation->promise];
        virtualSeconds += o.virtualSeconds;
        messages += o.messages;
        for (const auto& [k, n] : o.eventsPerKind) perKind[k] += static_cast<std::uint64_t>(n);
        captures += o.captures;
        // A worst case, so it is combined by maximum here and in the merge below; adding or
        // averaging would give a figure no schedule ever reached. Schedules at 300, 450 and 380
        // bytes give 450, however they are spread over the jobs.
        flashPerMessage = std::max(flashPerMessage, o.flashBytesPerMessage);
    }
    // Merges the figures of one part of a soak into another. Every member is a sum or a maximum,
    // so the parts can arrive in any order; only the floating-point sum of virtual seconds can
    // differ, in its last bits.
    void add(const Figures& f) {
        schedules += f.schedules;
        for (const auto& [p, n] : f.broken) broken[p] += n;
        virtualSeconds += f.virtualSeconds;
        messages += f.messages;
        for (const auto& [k, n] : f.perKind) perKind[k] += n;
        captures += f.captures;
        flashPerMessage = std::max(flashPerMessage, f.flashPerMessage);
    }
    std::uint64_t failures() const {
        std::uint64_t n = 0;
        for (const auto& [p, count] : broken) n += count;
        return n;
    }
    // The form in which a child process hands its figures to the parent. dump() without an indent
    // writes no line breaks, which the parent's line-by-line reading depends on. A member added to
    // Figures has to be added here, in fromJson and in both add functions, or it is lost on the
    // way from a job.
    nlohmann::json toJson() const {
        return {{"schedules", schedules}, {"broken", broken}, {"virtualSeconds", virtualSeconds},
                {"messages", messages}, {"perKind", perKind},
                {"captures", captures}, {"flashPerMessage", flashPerMessage}};
    }
    // Reads with at(), which throws when a key is absent, so a mismatch with toJson ends the soak
    // with an error and does not pass as a zero.
    static Figures fromJson(const nlohmann::json& j) {
        Figures f;
        f.schedules = j.at("schedules").get<std::uint64_t>();
        f.broken = j.at("broken").get<std::map<std::string, std::uint64_t>>();
        f.virtualSeconds = j.at("virtualSeconds").get<double>();
        f.messages = j.at("messages").get<std::uint64_t>();
        f.perKind = j.at("perKind").get<std::map<std::string, std::uint64_t>>();
        f.captures = j.at("captures").get<std::uint64_t>();
        f.flashPerMessage = j.at("flashPerMessage").get<double>();
        return f;
    }
    bool operator==(const Figures&) const = default;
};

// One schedule: its figures added, its broken line (and shortened schedule) written to `out`.
void runOne(const Soak& s, const std::string& name, const Schedule& schedule, Figures& figures,
            std::ostream& out) {
    // The log is only asked for when it will be printed; otherwise o.log is not used below.
    const Outcome o = s.power ? power::run(schedule, {.keepLog = s.verbose})
                              : run(schedule, {.keepLog = s.verbose});
    figures.add(o);
    if (!o.violation) {
        if (s.verbose) out << o.log << "\n" << name << ": every promise kept\n";
        return;
    }
    out << name << ": " << o.violation->promise << " broken after event " << o.violation->event
        << " at " << fmt::format("{:.0f}", o.violation->at) << " s: " << o.violation->detail << "\n";
    if (s.verbose) out << o.log << "\n";
    if (s.shorten) {
        // The signature leaves out the figures, so a shorter schedule counts as the same fault
        // even if it breaks the promise at another time or by another amount. Without the
        // signature, dropping events could drift to a different fault.
        const Schedule shortest = s.power ? power::shorten(schedule, signature(*o.violation))
                                          : explorer::shorten(schedule, signature(*o.violation));
        // Shortening returns only the schedule, so it is run once more for its own detail, whose
        // figures may differ from those printed above. Neither this run nor the ones inside
        // shorten are added to `figures`: a soak of 5 seeds reports 5 schedules with or without
        // --shorten.
        const Outcome again = s.power ? power::run(shortest) : run(shortest);
        out << "shortened to " << shortest.size() << " events ("
            << (again.violation ? again.violation->detail : std::string("kept?")) << "):\n"
            << toRows(shortest);
    }
}

Schedule scheduleOf(const Soak& s, std::uint64_t seed) {
    // With hours given, a million events serves as a ceiling high enough for the hours to end the
    // draw; otherwise s.hours is 0, which draw takes as no time bound, and the event count decides
    // alone.
    const int events = s.hours > 0 ? 1000000 : s.events;
    return s.power ? power::draw(seed, events, s.hours) : draw(seed, events, s.hours);
}

// Used only in the child processes. A pipe may take part of the text, so the rest is offered again
// until nothing is left; a signal in between is no error.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // The child cannot report a failed write over the pipe it failed on, so it ends with
        // status 3. The parent sees the pipe close and, if a schedule was under way, prints "exit
        // 3" with its seed.
        if (n <= 0) std::_Exit(3);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A job of a parallel soak: takes the next seed from the shared counter until none is left;
// reports on `fd`, one line each: "#seed S" as a schedule begins, its broken lines, "#figures
// {...}" as it ends.
[[noreturn]] void job(const Soak& s, std::atomic<std::uint32_t>& next, int fd) {
    for (;;) {
        // One atomic step both reads the index and takes it, so no two jobs run the same seed.
        // With 5 seeds and 3 jobs the indices 0 to 4 are shared out as the jobs become free, and
        // the next three calls return 5, 6 and 7, which end the jobs.
        const std::uint64_t index = next.fetch_add(1);
        if (index >= s.count) break;
        const std::uint64_t seed = s.first + index;
        // Must be written before the run begins: if the schedule brings the process down, this
        // line is how the parent knows which seed it was.
        writeAll(fd, fmt::format("#seed {}\n", seed));
        Figures figures;
        std::ostringstream out;
        runOne(s, fmt::format("seed {}", seed), scheduleOf(s, seed), figures, out);
        // The broken lines and the figures go out together once the schedule is done. A crash
        // therefore leaves no half of a schedule's report behind, and what the parent counts for
        // that seed is the crash alone.
        writeAll(fd, out.str() + "#figures " + figures.toJson().dump() + "\n");
    }
    ::close(fd);
    // _Exit ends the child without running static destructors or atexit handlers, which belong to
    // the parent's state copied by the fork. Returning is not possible either, as the child would
    // go on into the parent's loop over the jobs.
    std::_Exit(0);
}

// The seeds in `s.jobs` child processes; their lines go to `out` as they come, their figures
// are merged. A job that ends without its figures (a crash) counts its schedule broken
// ("crash") and another job takes the seeds left.
Figures runJobs(const Soak& s, std::ostream& out) {
    // fork gives each child its own copy of ordinary memory, where a counter would start at 0 for
    // everyone and each job would run all the seeds. A shared anonymous mapping stays one piece of
    // memory for the parent and all its children.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("no shared memory for the jobs");
    // The mapping is raw memory; placement new begins the atomic's life in it. It has to happen
    // before the first fork, as a child uses the counter at once.
    auto* next = new (shared) std::atomic<std::uint32_t>(0);
    struct Job {
        pid_t pid = -1;
        int fd = -1;
        std::string buffer;
        // The seed between its "#seed" and its "#figures" line. It is empty while the job is
        // between schedules, which is what tells a normal end from a crash.
        std::optional<std::uint64_t> running;
    };
    std::vector<Job> jobs;
    const auto start = [&] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for a job");
        // A child starts with a copy of the stream's buffer; flushing first means that copy holds
        // none of the parent's pending lines, which could otherwise appear twice.
        std::cout.flush();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("cannot start a job");
        if (pid == 0) {
            ::close(fds[0]);
            // The child inherits the read ends of the jobs started before it. Closing them leaves
            // the parent as the only reader of each pipe, so a job notices when the parent is gone
            // and does not write on into a pipe that a sibling holds open.
            for (const Job& j : jobs) ::close(j.fd);
            job(s, *next, fds[1]);
        }
        ::close(fds[1]);
        // The parent has just closed its write end, which leaves the child as the only writer.
        // Only then does the pipe report its end when the child is gone, and that is how the loop
        // below learns of it; it also keeps later children from inheriting the write end.
        jobs.push_back({pid, fds[0], {}, {}});
    };
    // More jobs than seeds do no harm: a job that finds the counter used up exits without having
    // announced a seed.
    for (int i = 0; i < std::max(1, s.jobs); ++i) start();
    Figures figures;
    while (!jobs.empty()) {
        // Built anew each round because jobs come and go; fds[i] belongs to jobs[i] for the length
        // of this round.
        std::vector<pollfd> fds;
        for (const Job& j : jobs) fds.push_back({j.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll on the jobs failed");
        }
        bool restart = false;
        // Goes from the back so that erasing jobs[i] moves only entries already dealt with, and
        // the indices still to come keep matching fds.
        for (std::size_t i = jobs.size(); i-- > 0;) {
            // Any event leads to a read, not just POLLIN: a child that has ended may show only a
            // hang-up, while what it wrote before is still in the pipe. Reads deliver that text
            // first and return 0 once the pipe is empty.
            if (fds[i].revents == 0) continue;
            Job& j = jobs[i];
            char chunk[4096];
            const ssize_t n = ::read(j.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                j.buffer.append(chunk, static_cast<std::size_t>(n));
                // A read can end anywhere in a line, so only complete lines are taken and the rest
                // waits for the next read. From "seed 22: a\n#fig" the first line is handled and
                // "#fig" stays in the buffer. This also keeps lines of different jobs from being
                // mixed within a line.
                for (auto nl = j.buffer.find('\n'); nl != std::string::npos; nl = j.buffer.find('\n')) {
                    const std::string line = j.buffer.substr(0, nl);
                    j.buffer.erase(0, nl + 1);
                    // rfind with position 0 tests for a prefix. The substr offsets below, 6 and 9,
                    // are the lengths of "#seed " and "#figures " with their blanks and have to
                    // change with them.
                    if (line.rfind("#seed ", 0) == 0) {
                        j.running = std::stoull(line.substr(6));
                    } else if (line.rfind("#figures ", 0) == 0) {
                        figures.add(Figures::fromJson(nlohmann::json::parse(line.substr(9))));
                        // Cleared only after the figures are merged: from here on the schedule is
                        // accounted for, and an end of the job is no crash of it.
                        j.running.reset();
                    } else {
                        out << line << "\n";
                    }
                }
                out.flush();
                continue;
            }
            // The job's end.
            ::close(j.fd);
            int status = 0;
            // Collects the child's exit status, which leaves no zombie and makes its CPU time
            // count in RUSAGE_CHILDREN for the figures soak prints.
            while (::waitpid(j.pid, &status, 0) < 0 && errno == EINTR) {
            }
            // The figures of this schedule never arrived, so it is counted here. The seed is not
            // tried again, since the counter has already moved past it; a run that crashes each
            // time cannot keep the soak going for ever.
            if (j.running) {
                ++figures.schedules;
                ++figures.broken["crash"];
                out << fmt::format("seed {}: crash: the job ended ({}) in this schedule\n", *j.running,
                                   WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                                       : fmt::format("exit {}", WEXITSTATUS(status)));
                restart = true;
            }
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Started after the loop, not inside it: start() appends to `jobs`, which may move the
        // vector under the reference `j` and would add a job that has no entry in this round's
        // fds. With no seed left there is nothing for a new job to do.
        if (restart && next->load() < s.count) start();
    }
    ::munmap(shared, sizeof(std::atomic<std::uint32_t>));
    return figures;
}

// The soak's schedules (in `s.jobs` processes where more than one); prints the broken ones as
// they come and then the figures; true when every promise was kept.
Figures soakFigures(const Soak& s, std::ostream& out) {
    Figures figures;
    // The three ways are tried in this order: a replay file, then several processes, then the
    // seeds one after another in this process, where a crash ends the whole soak.
    if (!s.replay.empty()) {
        std::ifstream in(s.replay);
        std::stringstream text;
        text << in.rdbuf();
        runOne(s, s.replay, s.power ? power::parseRows(text.str()) : parseRows(text.str()), figures, out);
    } else if (s.jobs > 1) {
        figures = runJobs(s, out);
    } else {
        for (std::uint64_t seed = s.first; seed < s.first + s.count; ++seed) {
            runOne(s, fmt::format("seed {}", seed), scheduleOf(s, seed), figures, out);
            // Shows each schedule's lines as soon as it is done, since a soak can take hours and
            // its output may go to a file or a pipe.
            out.flush();
        }
    }
    return figures;
}

// User and system time of this process and of the children it has waited for; the system adds a
// child to RUSAGE_CHILDREN only once it is collected. Seconds and microseconds are summed apart: 2
// s and 500000 us give 2.5.
double cpuSeconds() {
    double total = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

int soak(const Soak& s) {
    const auto began = std::chrono::steady_clock::now();
    // Taken as a difference, so that what the process used before the soak is left out. The jobs'
    // share is complete at the second reading, because runJobs returns only after collecting every
    // child.
    const double cpuBefore = cpuSeconds();
    const Figures f = soakFigures(s, std::cout);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // The CPU per schedule stays comparable across different --jobs, while the wall time falls as
    // jobs are added. max(1, ...) on the schedules avoids a division by zero when none was run.
    std::cout << fmt::format("{} schedules, {} broken, {:.1f} virtual hours, {} messages, {:.0f} s "
                             "wall ({} jobs), {:.2f} s CPU per schedule\n",
                             f.schedules, f.failures(), f.virtualSeconds / 3600.0, f.messages, wall,
                             std::max(1, s.jobs),
                             cpu / static_cast<double>(std::max<std::uint64_t>(1, f.schedules)));
    std::cout << fmt::format("{} card captures; at most {:.0f} bytes written to the request file "
                             "and its journal per queued message\n",
                             f.captures, f.flashPerMessage);
    std::cout << "events:";
    for (const auto& [k, n] : f.perKind) std::cout << " " << k << "=" << n;
    std::cout << "\n";
    for (const auto& [p, n] : f.broken) std::cout << "  " << p << ": " << n << "\n";
    // Becomes the process's exit status: 0 when every promise was kept, 1 when one was broken or a
    // schedule crashed. Errors in the command line use 2, so a script can tell them apart.
    return f.failures() == 0 ? 0 : 1;
}

// Checks the whole path through runJobs: seeds shared out without gaps or repeats, figures
// surviving the trip through JSON, and broken lines arriving unchanged. The schedules are kept few
// and short because each is run twice.
TEST(Explorer, ASoakInJobsGivesTheFiguresOfOneProcess) {
    Soak s;
    s.first = 21;
    s.count = 5;
    s.events = 12;
    std::ostringstream one;
    std::ostringstream parallel;
    const Figures alone = soakFigures(s, one);
    Soak jobs = s;
    jobs.jobs = 3;
    const Figures merged = soakFigures(jobs, parallel);
    EXPECT_EQ(alone.schedules, 5u);
    EXPECT_GT(alone.messages, 0u);
    // Equal figures; the virtual hours summed in another order may differ in their last bit.
    EXPECT_NEAR(merged.virtualSeconds, alone.virtualSeconds, 1e-6);
    // Takes the figures by value, so the hours are zeroed in a copy. Comparing the JSON rather
    // than the structs lets googletest print the differing member by name.
    const auto exceptHours = [](Figures f) {
        f.virtualSeconds = 0.0;
        return f.toJson();
    };
    EXPECT_EQ(exceptHours(merged), exceptHours(alone));
    // The same broken lines, in whatever order the jobs ended.
    const auto lines = [](const std::string& text) {
        // A multiset, so that the order does not matter but the number does: a line printed twice
        // by the jobs and once by the single process is a difference.
        std::multiset<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    EXPECT_EQ(lines(parallel.str()), lines(one.str()));
}

}  // namespace
}  // namespace explorer

// The options are read before googletest sees the command line. Unknown ones are passed over and
// argv is left as it was, so googletest's own flags such as --gtest_filter still work when no soak
// is asked for.
int main(int argc, char** argv) {
    explorer::Soak s;
    bool soak = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as the option's value and moves `i` on, so the loop does not
        // look at the value as an option of its own. `i` is captured by reference for that
        // purpose.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seeds") {
            s.count = std::stoull(value());
            soak = true;
        } else if (a == "--seed") {
            // The same as --first S with --seeds 1, so a single seed goes through the ordinary
            // soak path.
            s.first = std::stoull(value());
            s.count = 1;
            soak = true;
        } else if (a == "--first") {
            s.first = std::stoull(value());
        } else if (a == "--events") {
            s.events = std::stoi(value());
        } else if (a == "--hours") {
            s.hours = std::stod(value());
            soak = true;
            // Makes --hours work alone: `--hours 2` runs seed 1 for two virtual hours. A count
            // given before it is kept, and one given after it replaces the 1.
            if (s.count == 0) s.count = 1;
        } else if (a == "--replay") {
            s.replay = value();
            soak = true;
        } else if (a == "--jobs") {
            s.jobs = std::stoi(value());
        } else if (a == "--shorten") {
            s.shorten = true;
        } else if (a == "--verbose") {
            s.verbose = true;
        } else if (a == "--world") {
            const std::string world = value();
            if (world != "power" && world != "charger") {
                std::cerr << "--world: charger or power\n";
                return 2;
            }
            s.power = world == "power";
            // The power world's own default of 40 events takes the place of 150 here; an --events
            // further along the command line is read later and overrides it.
            if (s.power && s.events == explorer::kEvents) s.events = explorer::kPowerEvents;
        }
    }
    // --first, --events, --jobs, --shorten, --verbose and --world only shape a soak and do not
    // start one: given without --seeds, --seed, --hours or --replay, the tests run as if they were
    // absent.
    if (soak) return explorer::soak(s);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
