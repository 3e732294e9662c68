// The rules of the power profile manager as tables: the add and release thresholds, ranges and
// set-points, the event-log line, the data log, and what a failure may no longer stop.

#include "tarn_lindrow/LindrowBench.hpp"
#include "domain/WebCommandMessages.hpp"

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "tarn/dravon/LindrowText.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace tarn;
using namespace tarn::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An ACTIVE DC profile of Plug0 holding `units`, all present with 30000 W and 200 A each.
Lindrow::ProfilePtr activeProfile(LindrowBench& bench, const std::vector<std::string>& units) {
    const auto id = bench.send(PLUG0, "CREATE", {0.0, 10.0}, {0.0, 10.0}).profileId;
    auto profile = bench.profileOf(PLUG0);
    // Starts at 1 because CREATE has already assigned the first unit; `units[0]` must therefore
    // name that unit.
    for (std::size_t i = 1; i < units.size(); ++i) {
        auto unit = bench.hub.horbel->getPowerUnit(PLUG0);
        // The units must be listed in the order in which they are handed out. A mismatch ends the
        // test here instead of leaving a profile that holds other units than its present ranges
        // claim.
        if (!unit || *unit != units[i]) throw std::runtime_error("unexpected unit");
        bench.lindrow->_updateAssignedServices(PLUG0, ServiceAssignment::ADD_POWER_UNIT, *unit);
    }
    // Stands in for the stack's OK answer, with one power and one current range per unit, so the
    // profile looks confirmed without any message from a stack.
    PowerProfileSourceResponse report{.profileId = id, .profileState = PowerProfileResponseCode::OK};
    for (const auto& u : units) {
        report.presentPowerRanges.insert_or_assign(u, domain::Range{0.0, 30000.0});
        report.presentCurrentRanges.insert_or_assign(u, domain::Range{0.0, 200.0});
    }
    profile->lastPowerProfileSourceResponses.insert_or_assign(STACK, report);
    profile->presentPowerUnits = units;
    // Capacities add up over the units: two units give 60000 W and, below, 400 A. The add and
    // release thresholds are measured against these sums.
    profile->presentPowerRange = {0.0, 30000.0 * static_cast<double>(units.size())};
    profile->presentCurrentRange = {0.0, 200.0 * static_cast<double>(units.size())};
    profile->profileStatus = ProfileStatus::ACTIVE;
    return profile;
}

TEST(TarnLindrowRules, AddRuleWithOneUnitOf30kWAnd200A) {
    struct Case {
        const char* name;
        double power;
        double current;
        bool asks;
    };
    // Either quantity alone is enough to ask for a unit, and the threshold itself counts: 0.95 x
    // 30000 W = 28500 W and 0.95 x 200 A = 190 A. With 28499 W and 189 A both stay under it and
    // nothing is added.
    for (const Case c : {Case{"power at 0.95", 28500.0, 10.0, true},
                         Case{"current at 0.95", 10.0, 190.0, true},
                         Case{"both just below", 28499.0, 189.0, false}}) {
        SCOPED_TRACE(c.name);
        // A new bench per case, so that assignments and log lines of one case do not count in the
        // next.
        LindrowBench bench;
        auto profile = activeProfile(bench, {PU0});
        profile->requestPowerRange = {0.0, c.power};
        profile->requestCurrentRange = {0.0, c.current};
        // The request is written straight into the profile above, so this one call is the whole
        // decision. Its second result must be true when a unit was added; for the other case it is
        // left unchecked.
        const auto [sorvald, velkars] = bench.lindrow->_maintainActiveProfile(*profile);
        EXPECT_EQ(profile->assignedPowerUnits.size(), c.asks ? 2u : 1u);
        if (c.asks) {
            EXPECT_TRUE(velkars);
        }
        EXPECT_THAT(bench.hub.log.containing("Assigned 1234-PS0-PowerUnit1"), SizeIs(c.asks ? 1 : 0));
        (void)sorvald;
    }
}

TEST(TarnLindrowRules, ReleaseRuleWithTwoPresentUnits) {
    struct Case {
        const char* name;
        double power;
        double current;
        bool releases;
    };
    // Release needs both quantities to fit into 0.92 of what is left with one unit fewer: 0.92 x
    // 30000 W = 27600 W and 0.92 x 200 A = 184 A. One watt or one ampere more keeps both units.
    // The gap to 0.95 prevents toggling: a request of 27900 W neither adds a unit to one nor
    // releases one of two.
    for (const Case c : {Case{"both at 0.92", 27600.0, 184.0, true},
                         Case{"one watt more", 27601.0, 184.0, false},
                         Case{"one ampere more", 27600.0, 185.0, false}}) {
        SCOPED_TRACE(c.name);
        LindrowBench bench;
        auto profile = activeProfile(bench, {PU0, PU1});
        profile->requestPowerRange = {0.0, c.power};
        profile->requestCurrentRange = {0.0, c.current};
        (void)bench.lindrow->_maintainActiveProfile(*profile);
        // The unit added last goes and PU0 stays; the comparison also covers the order of the
        // list.
        const std::vector<std::string> expected =
            c.releases ? std::vector<std::string>{PU0} : std::vector<std::string>{PU0, PU1};
        EXPECT_EQ(profile->assignedPowerUnits, expected);
        EXPECT_THAT(bench.hub.log.containing("Unit to release: 1234-PS0-PowerUnit1"),
                    SizeIs(c.releases ? 1 : 0));
    }
}

TEST(TarnLindrowRules, HardwareAssignedAndPresentRanges) {
    // The arguments after the id are power, current, voltage and the minimum current set-point.
    // The two units differ in each of them, so a sum, an intersection and a maximum give different
    // results below.
    LindrowBench bench(unit(PU0, {0.0, 30000.0}, {0.0, 100.0}, {150.0, 920.0}, 2.0),
                       unit(PU1, {-5000.0, 20000.0}, {0.0, 60.0}, {200.0, 950.0}, 5.0));
    PowerProfile profile{.id = "p", .consumerId = PLUG0};
    bench.lindrow->_adjustHardwareRanges(profile);
    // Without assigned units the voltage range collapses to zero instead of staying unbounded.
    EXPECT_EQ(profile.hardwareLimitedVoltageRange, (domain::Range{0.0, 0.0}));
    EXPECT_EQ(profile.assignedMinCurrentSetpoint, 0.0);
    profile.assignedPowerUnits = {PU0, PU1};
    bench.lindrow->_adjustHardwareRanges(profile);
    // Current and power are summed over the units, bound by bound: 100 + 60 = 160 A, and -5000 + 0
    // to 30000 + 20000 W.
    EXPECT_EQ(profile.hardwareLimitedCurrentRange, (domain::Range{0.0, 160.0}));
    EXPECT_EQ(profile.hardwareLimitedPowerRange, (domain::Range{-5000.0, 50000.0}));
    // Voltage has to suit both units, so it is the intersection: the higher lower bound, 200, and
    // the lower upper bound, 920.
    EXPECT_EQ(profile.hardwareLimitedVoltageRange, (domain::Range{200.0, 920.0}));
    // The larger of the minimums 2 and 5, not their sum, which would be 7.
    EXPECT_EQ(profile.assignedMinCurrentSetpoint, 5.0);

    // Assigned: the limiter's bounds cut, the requested voltage with its lower bound at 0.
    bench.limiter.setOutputCurrentLimit(PLUG0, {-200.0, 120.0});
    profile.requestVoltageRange = domain::Range{-50.0, 500.0};
    // The result tells whether a range changed; the repeated call at the end has the same inputs
    // and must return false.
    EXPECT_TRUE(bench.lindrow->_adjustAssignedRanges(profile));
    EXPECT_EQ(profile.assignedCurrentRange, (domain::Range{0.0, 120.0}));
    EXPECT_EQ(profile.assignedPowerRange, (domain::Range{-5000.0, 50000.0}));
    // The lower bound is 0, neither the requested -50 nor the 200 at which the hardware range
    // starts.
    EXPECT_EQ(profile.assignedVoltageRange, (domain::Range{0.0, 500.0}));
    EXPECT_FALSE(bench.lindrow->_adjustAssignedRanges(profile));

    // Set-points: shares by present units per stack.
    PowerProfile shares{.presentPowerUnits = {"1-PS0-PowerUnit0", "1-PS0-PowerUnit1",
                                              "1-PS1-PowerUnit0"}};
    // The key is the unit id without its last part. Two of the three units are on 1-PS0, so it
    // carries 2/3 and the shares add up to 1.
    const auto points = Lindrow::_getSetPointFromProfile(shares);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points.at("1-PS0"), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(points.at("1-PS1"), 1.0 / 3.0);
    EXPECT_TRUE(Lindrow::_getSetPointFromProfile(PowerProfile{}).empty());

    // Present: nothing answered yet.
    profile.lastPowerProfileSourceResponses.insert_or_assign(STACK, std::nullopt);
    const auto [ranges, units] = bench.lindrow->_adjustPresentRanges(profile);
    EXPECT_FALSE(ranges);
    EXPECT_FALSE(units);
    // Unbounded upwards while no answer is in, unlike the hardware range, which is {0, 0} without
    // units.
    EXPECT_EQ(profile.presentVoltageRange, (domain::Range{0.0, kInf}));
}

TEST(TarnLindrowRules, RangeArithmeticKeepsTheFirstBoundOnATie) {
    EXPECT_EQ(rangeIntersection({0.0, 10.0}, {-1.0, 20.0}), (domain::Range{0.0, 10.0}));
    EXPECT_EQ(rangeIntersection({0.0, 10.0}, {5.0, 8.0}), (domain::Range{5.0, 8.0}));
    // Disjoint ranges give the higher lower bound 20 and the lower upper bound 10. The result is
    // not clamped, so a user of it has to expect a minimum above the maximum.
    EXPECT_EQ(rangeIntersection({0.0, 10.0}, {20.0, 30.0}), (domain::Range{20.0, 10.0}));  // kept inverted
    EXPECT_EQ(rangeSum({1.0, 2.0}, {-3.0, 4.0}), (domain::Range{-2.0, 6.0}));
}

TEST(TarnLindrowRules, EventLogLineAndProfileIds) {
    LindrowBench bench;
    // The topic is right-aligned to 20 characters: 12 blanks before these 8.
    bench.lindrow->_logEvent(framework::LogLevel::Warning, "8charsid", "x");
    // A longer topic is not cut, and a text without arguments is not read as a format, so its
    // percent signs survive.
    bench.lindrow->_logEvent(framework::LogLevel::Info, "a-topic-longer-than-twenty", "100% %s");
    // An empty topic is replaced by Lindrow, padded in the same way.
    bench.lindrow->_logEvent(framework::LogLevel::Info, {}, "n=%d", 3);
    EXPECT_THAT(bench.hub.log.texts(),
                ElementsAre("[WARNING];            8charsid;x",
                            "[INFO];a-topic-longer-than-twenty;100% %s",
                            "[INFO];             Lindrow;n=3"));
    for (int i = 0; i < 20; ++i) {
        const auto id = bench.lindrow->_generateSafeProfileId();
        // The whole id has to match, so one shortened by a dropped leading zero would fail.
        EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}"));
    }
}

TEST(TarnLindrowRules, SystemCheckOnlyWithoutProfiles) {
    LindrowBench bench;
    const std::string check = domain::SystemCheckType::VELKAR_VOLTAGE_CHECK;
    bench.lindrow->_performSystemCheck(SystemCheckMsg{.checkType = check});
    bench.settle();
    EXPECT_THAT(bench.lindrow->systemChecker().checksRun(), ElementsAre(check));
    // While it runs no profile starts.
    EXPECT_EQ(bench.send(PLUG0, "CREATE").state, PowerProfileResponseCode::REQUEST_INVALID);
    // The report is matched to the check by this id, which ends in the stack's id; with both units
    // synchronized the check ends.
    bench.stackReports("VOLTAGE-CHECK-1234-PS0", {.synchronizedUnits = {PU0, PU1}});
    bench.settle();
    EXPECT_FALSE(bench.lindrow->systemChecker().isRunning());
    bench.send(PLUG0, "CREATE");
    // A profile exists now, so this second check is refused: the count of checks run stays at 1
    // and the refusal is logged.
    bench.lindrow->_performSystemCheck(SystemCheckMsg{.checkType = check});
    EXPECT_THAT(bench.lindrow->systemChecker().checksRun(), SizeIs(1));
    EXPECT_THAT(bench.hub.log.containing("Not possible to run system check!"), SizeIs(1));
}

struct DataLines : framework::LogHandler {
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    std::vector<std::string> lines;
};

TEST(TarnLindrowRules, DataLogHeaderAndLines) {
    auto logger = framework::getLogger("PowerProfileData");
    auto lines = std::make_shared<DataLines>();
    // Added before the bench exists, so that no line the manager writes is missed.
    logger->addHandler(lines);
    {
        LindrowBench bench;
        const auto& fields = Lindrow::_LOG_FIELDS();
        EXPECT_EQ(fields.front(), "id");
        EXPECT_EQ(std::count(fields.begin(), fields.end(), "consumerId"), 0);
        EXPECT_EQ(Lindrow::_LOG_EMPTY_LINES().size(), fields.size());
        bench.send(PLUG0, "CREATE");
        bench.settle();
        ASSERT_THAT(lines->lines, ::testing::Not(IsEmpty()));
        // A copy, because later log lines may reallocate the vector.
        const std::string line = lines->lines.back();
        // One separator fewer than fields, which also means that no value may contain a semicolon.
        EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')),
                  fields.size() - 1);
        EXPECT_THAT(line, ::testing::HasSubstr(";DC;(0.0, 100.0);(200.0, 500.0);(0.0, 20000.0);"));
        EXPECT_THAT(line, ::testing::HasSubstr(";['1234-PS0-PowerUnit0'];[];{};[];{};{};"));
        EXPECT_THAT(line, ::testing::HasSubstr(";127.0.0.1;INITIALIZING"));

        bench.send(PLUG0, "TERMINATE");
        bench.settle();
        EXPECT_EQ(lines->lines.back().substr(0, 21), std::string("No;Active;PowerProfile").substr(0, 21));
    }
    // The logger is found by name and outlives this test; left in place, the handler would go on
    // collecting lines of later tests.
    logger->removeHandler(lines);
}

TEST(TarnLindrowRules, FailingProfileTurnLeavesTheOthersAndTheTaskRunning) {
    LindrowBench bench;
    bench.send(PLUG0, "CREATE");
    bench.send(PLUG3, "CREATE");
    bench.settle();
    // Plug0's profile names a consumer the connection representation does not know: its turn
    // fails when it asks for a further unit.
    auto broken = bench.profileOf(PLUG0);
    broken->profileStatus = ProfileStatus::ACTIVE;
    broken->consumerId = "1234-Plug9";
    // Far above 0.95 of any capacity here, so the add rule applies and the unknown consumer is
    // looked up.
    broken->requestPowerRange = {0.0, 1e6};
    bench.limiter.setTotalGridPower(5000.0);
    bench.settle();
    EXPECT_THAT(bench.hub.log.containing("Maintenance of the profile failed"), ::testing::Not(IsEmpty()));
    // The broken profile still counts as a consumer: 5000 W shared by two leaves 2500 W each.
    EXPECT_EQ(bench.profileOf(PLUG3)->assignedGridPowerRange, (domain::Range{0.0, 2500.0}));
    EXPECT_FALSE(bench.lindrow->evaluationTask()->done());
    // A second change shows that the task still takes turns after the failure: 6000 W / 2 = 3000
    // W.
    bench.limiter.setTotalGridPower(6000.0);
    bench.settle();
    EXPECT_EQ(bench.profileOf(PLUG3)->assignedGridPowerRange, (domain::Range{0.0, 3000.0}));
}

TEST(TarnLindrowRules, FailedSendGoesOnWithTheNextRecipient) {
    LindrowBench bench;
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    auto profile = bench.profileOf(PLUG0);
    // Stacks without an answer are recipients of the termination too; of these two, only the first
    // is disconnected.
    profile->lastPowerProfileSourceResponses.insert_or_assign("9999-PS0", std::nullopt);
    profile->lastPowerProfileSourceResponses.insert_or_assign("9999-PS1", std::nullopt);
    bench.hub.server.disconnected.insert("9999-PS0");
    // Drops what CREATE sent, so that the counts below cover the termination alone.
    bench.hub.server.sent.clear();
    const auto ended = bench.send(PLUG0, "TERMINATE");
    EXPECT_EQ(ended.state, PowerProfileResponseCode::OK);
    EXPECT_THAT(bench.sentTo("9999-PS1", "PowerProfileSourceRequest"), SizeIs(1));
    EXPECT_THAT(bench.sentTo(STACK, "PowerProfileSourceRequest"), SizeIs(1));
    EXPECT_THAT(bench.hub.log.containing("Failed to send PowerProfileSourceRequest to 9999-PS0"),
                SizeIs(1));
    (void)id;
}

TEST(TarnLindrowRules, ReleaseGoesOnPastAReserveeWithoutProfile) {
    LindrowBench bench;
    bench.send(PLUG0, "CREATE");
    auto profile = bench.profileOf(PLUG0);
    auto& graph = bench.hub.horbel->interconnection();
    graph.setReserved(PU1, "1234-Plug1");  // a consumer without profile
    graph.setOccupied(PU1, PLUG0);
    graph.setOccupied(PU0, PLUG0);
    // PU1, whose reservee has no profile, comes first: only a loop that carries on past it reaches
    // PU0 and logs its release.
    bench.hub.server.run(bench.lindrow->_evaluatePowerUnitRelease(profile, {PU1, PU0}));
    EXPECT_THAT(bench.hub.log.containing("Did not find profile for reservee 1234-Plug1"), SizeIs(1));
    EXPECT_THAT(bench.hub.log.containing("1234-PS0-PowerUnit0;Released service from"), SizeIs(1));
}

}  // namespace
