// The maintenance turn of one profile: when an initializing profile turns active, when it asks
// its stacks again, an AC profile, and the release rule of a unit its stack never reported.

#include "tarn_lindrow/LindrowBench.hpp"

#include "framework/async/AsyncEvent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace tarn;
using namespace tarn::test;
using ::testing::SizeIs;
using domain::Range;

const std::pair<Range, Range> kUnitDelivering = {{0.0, 30000.0}, {0.0, 200.0}};

// Source requests sent to the stack for `profileId`.
std::size_t requestsFor(const LindrowBench& bench, const std::string& profileId) {
    std::size_t n = 0;
    for (const auto& r : bench.sentTo(STACK, "PowerProfileSourceRequest"))
        n += r.at("profileId") == profileId;
    return n;
}

// Evaluation passes every half second for `seconds`.
void passes(LindrowBench& bench, double seconds) {
    for (double t = 0.0; t < seconds; t += 0.5) {
        bench.lindrow->evalEvent().set();
        bench.hub.loop.advance(0.5);
    }
}

TEST(TarnLindrowMaintenance, ADcProfileTurnsActiveOnlyWithPowerAndAllItsOutputsPresent) {
    LindrowBench bench;
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    bench.settle();
    auto profile = bench.profileOf(PLUG0);
    bench.stackReports(id, {.synchronizedUnits = {PU0}});
    // A second output is assigned; the switch matrix closes only the first.
    profile->assignedDCOuts.insert_or_assign(OUT1, std::nullopt);
    bench.switchReports(id, {OUT0});
    bench.stackReports(id, {.synchronizedUnits = {PU0}, .present = {{PU0, kUnitDelivering}}});
    bench.settle();
    ASSERT_EQ(profile->presentPowerRange, (Range{0.0, 30000.0}));
    EXPECT_EQ(profile->profileStatus, ProfileStatus::INITIALIZING);

    profile->assignedDCOuts.erase(std::string(OUT1));
    bench.lindrow->evalEvent().set();
    bench.settle();
    EXPECT_EQ(profile->profileStatus, ProfileStatus::ACTIVE);
    EXPECT_THAT(bench.hub.log.containing("Profile " + id + ": Switched to active"), SizeIs(1));
}

// A profile whose unit delivers nothing yet asks its stack again each second, unless its unit
// still delivers for another profile (here an AC profile that keeps the units it was given).
TEST(TarnLindrowMaintenance, AnIdleProfileAsksAgainUnlessItsUnitDeliversForAnother) {
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        LindrowBench bench;
        bench.send(PLUG0, "CREATE");
        const auto b = bench.send(PLUG3, "CREATE").profileId;
        auto waiting = bench.profileOf(PLUG3);
        ASSERT_EQ(waiting->assignedPowerUnits, std::vector<std::string>{PU1});
        auto other = bench.profileOf(PLUG0);
        other->consumerType = PowerType::AC;
        if (elsewhere) other->presentPowerUnits = {PU1};
        bench.settle();

        const std::size_t before = requestsFor(bench, b);
        passes(bench, 3.0);
        const std::size_t after = requestsFor(bench, b);
        EXPECT_EQ(waiting->profileStatus, ProfileStatus::INITIALIZING);
        if (elsewhere) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_GE(after, before + 2);
        }
    }
}

// An AC profile takes the consumer's output limit within its grid power; it is active as soon as
// that is more than nothing, and the consumer hears each change.
TEST(TarnLindrowMaintenance, AnAcProfileFollowsItsGridPower) {
    LindrowBench bench;
    bench.limiter.setTotalGridPower(0.0);
    const auto id = bench.send(PLUG0, "CREATE").profileId;
    auto profile = bench.profileOf(PLUG0);
    profile->consumerType = PowerType::AC;
    bench.settle();
    EXPECT_EQ(profile->profileStatus, ProfileStatus::INITIALIZING);
    EXPECT_EQ(profile->presentPowerRange.second, 0.0);

    bench.hub.server.sent.clear();
    bench.limiter.setTotalGridPower(11000.0);
    bench.settle();
    EXPECT_EQ(profile->profileStatus, ProfileStatus::ACTIVE);
    EXPECT_EQ(profile->presentPowerRange, profile->assignedGridPowerRange);
    EXPECT_GT(profile->presentPowerRange.second, 0.0);
    auto updates = bench.sentTo(PLUGS, "PowerProfileResponse");
    ASSERT_THAT(updates, ::testing::Not(::testing::IsEmpty()));
    EXPECT_EQ(updates.back().at("profileId"), id);
    EXPECT_EQ(updates.back().at("presentPowerRange"),
              Json::array({profile->presentPowerRange.first, profile->presentPowerRange.second}));

    // Active: a lower grid power is the new present power, and the consumer is told.
    bench.hub.server.sent.clear();
    bench.limiter.setTotalGridPower(7000.0);
    bench.settle();
    EXPECT_EQ(profile->presentPowerRange, profile->assignedGridPowerRange);
    updates = bench.sentTo(PLUGS, "PowerProfileResponse");
    ASSERT_THAT(updates, ::testing::Not(::testing::IsEmpty()));
    EXPECT_EQ(updates.back().at("presentPowerRange"),
              Json::array({profile->presentPowerRange.first, profile->presentPowerRange.second}));
    const auto [sorvald, velkars] = bench.lindrow->_maintainActiveProfile(*profile);
    EXPECT_FALSE(sorvald);  // nothing changed since
    EXPECT_FALSE(velkars);  // an AC profile has no units to manage
}

// The release rule subtracts what the stack last reported for the last unit; a unit it never
// reported counts as nothing, so the whole present power is compared.
TEST(TarnLindrowMaintenance, ReleaseRuleCountsAnUnreportedUnitAsNothing) {
    enum class Report { Full, NoneYet, Missing, WithoutTheUnit };
    struct Case {
        const char* name;
        Report report;
        bool releases;
    };
    for (const Case c : {Case{"reported", Report::Full, false},
                         Case{"stack asked, no answer yet", Report::NoneYet, true},
                         Case{"stack never asked", Report::Missing, true},
                         Case{"answer without the unit", Report::WithoutTheUnit, true}}) {
        SCOPED_TRACE(c.name);
        LindrowBench bench;
        const auto id = bench.send(PLUG0, "CREATE", {0.0, 10.0}, {0.0, 10.0}).profileId;
        auto profile = bench.profileOf(PLUG0);
        ASSERT_EQ(bench.hub.horbel->getPowerUnit(PLUG0), PU1);
        bench.lindrow->_updateAssignedServices(PLUG0, ServiceAssignment::ADD_POWER_UNIT, PU1);
        PowerProfileSourceResponse report{.profileId = id,
                                          .profileState = PowerProfileResponseCode::OK};
        report.presentPowerRanges.insert_or_assign(PU0, Range{0.0, 30000.0});
        report.presentCurrentRanges.insert_or_assign(PU0, Range{0.0, 200.0});
        if (c.report == Report::Full) {
            report.presentPowerRanges.insert_or_assign(PU1, Range{0.0, 30000.0});
            report.presentCurrentRanges.insert_or_assign(PU1, Range{0.0, 200.0});
        }
        auto& last = profile->lastPowerProfileSourceResponses;
        if (c.report == Report::NoneYet)
            last.insert_or_assign(STACK, std::nullopt);
        else if (c.report == Report::Missing)
            last.erase(STACK);
        else
            last.insert_or_assign(STACK, report);
        profile->presentPowerUnits = {PU0, PU1};
        profile->presentPowerRange = {0.0, 60000.0};
        profile->presentCurrentRange = {0.0, 400.0};
        profile->profileStatus = ProfileStatus::ACTIVE;
        // Above 0.92 of one unit, below 0.92 of two.
        profile->requestPowerRange = {0.0, 30000.0};
        profile->requestCurrentRange = {0.0, 200.0};
        const auto [sorvald, velkars] = bench.lindrow->_maintainActiveProfile(*profile);
        const std::vector<std::string> expected =
            c.releases ? std::vector<std::string>{PU0} : std::vector<std::string>{PU0, PU1};
        EXPECT_EQ(profile->assignedPowerUnits, expected);
        EXPECT_THAT(bench.hub.log.containing("Unit to release: 1234-PS0-PowerUnit1"),
                    SizeIs(c.releases ? 1 : 0));
        if (c.releases) {
            EXPECT_TRUE(velkars);
        }
        (void)sorvald;
    }
}

}  // namespace
