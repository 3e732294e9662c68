// The branches of a power stack's answer: new units, a refused answer, ramp-down, a profile
// shutting down, nothing to do, an unknown profile and a system-check profile.

#include "tarn_lindrow/LindrowBench.hpp"
#include "domain/WebCommandMessages.hpp"

#include "framework/async/AsyncEvent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tarn::test;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A bench with PLUG0's profile created; `present` also runs it to its unit being present.
struct Road {
    explicit Road(bool present) {
        id = bench.send(PLUG0, "CREATE").profileId;
        bench.settle();
        if (!present) return;
        bench.stackReports(id, {.synchronizedUnits = {PU0}});
        bench.switchReports(id, {OUT0});
        bench.stackReports(id, {.synchronizedUnits = {PU0}, .present = {{PU0, {{0.0, 30000.0}, {0.0, 200.0}}}}});
        bench.settle();
    }
    std::size_t switchRequests() const { return bench.sentTo(SWITCH, "PowerProfileSwitchRequest").size(); }

    LindrowBench bench;
    std::string id;
};

TEST(TarnLindrowResponses, SourceResponseBranches) {
    using Report = LindrowBench::StackReport;
    const Report presentPU0{.synchronizedUnits = {PU0}, .present = {{PU0, {{0.0, 30000.0}, {0.0, 200.0}}}}};
    struct Case {
        const char* name;
        bool present;                        // the road up to PU0 present first
        std::function<void(Road&)> before;   // further steps before the answer under test
        Report report;                       // the answer under test
        const char* logged;                  // a line it writes ("" for none of the branches)
        std::size_t switchRequests;          // switch requests it sends
    };
    const Case cases[] = {
        {"new unit: its outputs assigned, the matrix asked", false, nullptr,
         Report{.synchronizedUnits = {PU0}}, "New power units are now ramped-up but not merged yet {'1234-PS0-PowerUnit0'}", 1},
        {"refused answer: not stored, the earlier one still counts", false,
         [](Road& r) { r.bench.stackReports(r.id, {.synchronizedUnits = {PU0}}); },
         Report{.state = "ERROR"}, "was not processed properly by power stack (code=ERROR)", 1},
        {"unit gone: ramp-down, the matrix told", true, nullptr, Report{},
         "Power units {'1234-PS0-PowerUnit0'} ramped-down. Update target state of DC relays", 1},
        {"same units while shutting down: the matrix told again", true,
         [](Road& r) { r.bench.send(PLUG0, "TERMINATE"); }, presentPU0, "Received status=SHUTDOWN.", 1},
        {"nothing changed: nothing sent", true, nullptr, presentPU0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Road road(c.present);
        if (c.before) c.before(road);
        road.bench.settle();
        road.bench.hub.log.clear();
        const std::size_t before = road.switchRequests();
        road.bench.stackReports(road.id, c.report);
        road.bench.settle();
        EXPECT_THAT(road.bench.hub.log.containing("Received from 1234-PS0: "), SizeIs(1)) << "every answer is logged";
        if (*c.logged) {
            EXPECT_THAT(road.bench.hub.log.containing(c.logged), SizeIs(1));
        } else {
            EXPECT_THAT(road.bench.hub.log.containing("ramped"), IsEmpty());
            EXPECT_THAT(road.bench.hub.log.containing("Received status="), IsEmpty());
        }
        EXPECT_EQ(road.switchRequests() - before, c.switchRequests);
    }
}

TEST(TarnLindrowResponses, AnswersWithoutAProfile) {
    LindrowBench bench;
    // A profile of a running system check goes to the checker, silently.
    ASSERT_TRUE(bench.lindrow->systemChecker().runCheck(domain::SystemCheckType::VELKAR_VOLTAGE_CHECK));
    bench.settle();
    bench.stackReports("VOLTAGE-CHECK-1234-PS0", {.synchronizedUnits = {PU0}});
    EXPECT_TRUE(bench.lindrow->systemChecker().isRunning());
    EXPECT_THAT(bench.hub.log.containing("without an active PowerProfile"), IsEmpty());
    // Any other id: one warning, nothing stored, nothing sent.
    bench.stackReports("NOPE", {.synchronizedUnits = {PU0}});
    EXPECT_THAT(bench.hub.log.containing("Received PowerProfileSourceResponse without an active PowerProfile: "),
                SizeIs(1));
    EXPECT_THAT(bench.sentTo(SWITCH, "PowerProfileSwitchRequest"), IsEmpty());
}

}  // namespace

// What one evaluation pass sends, by the profile's state: the stacks (PowerProfileSourceRequest)
// before the consumer (PowerProfileResponse).
TEST(TarnLindrowResponses, PassFlagsDecideWhoIsNotified) {
    struct Case {
        const char* name;
        bool present;                        // PU0 present (and ACTIVE) before the pass
        std::function<void(Road&)> change;   // what happens before the pass
        std::size_t toStack;
        std::size_t toConsumer;
        double wait = 0.0;  // s of loop time before the pass
    };
    const Case cases[] = {
        {"initializing without power, soon after the last request: nobody yet", false, nullptr, 0, 0},
        {"initializing without power: the stack is asked again after the repeat interval", false, nullptr, 1, 0,
         tarn::Lindrow::INITIALIZING_RENOTIFY_INTERVAL},
        {"initializing, grid power changed: only the stack", false,
         [](Road& r) { r.bench.limiter.setOutputPowerLimit(PLUG0, {0.0, 15000.0}); }, 1, 0,
         tarn::Lindrow::INITIALIZING_RENOTIFY_INTERVAL},
        {"active, nothing changed: nobody", true, nullptr, 0, 0},
        {"active, output limit lowered: the stack for its grid power, the consumer for its range", true,
         [](Road& r) { r.bench.limiter.setOutputPowerLimit(PLUG0, {0.0, 15000.0}); }, 1, 1},
        {"active, present ranges changed: the consumer hears them", true,
         [](Road& r) {
             r.bench.stackReports(r.id, {.synchronizedUnits = {PU0},
                                         .present = {{PU0, {{0.0, 25000.0}, {0.0, 150.0}}}}});
         },
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Road road(c.present);
        auto& b = road.bench;
        if (c.present) {
            ASSERT_EQ(b.profileOf(PLUG0)->profileStatus, tarn::ProfileStatus::ACTIVE);
        }
        auto count = [&](const char* client, const char* type) { return b.sentTo(client, type).size(); };
        const std::size_t stackBefore = count(STACK, "PowerProfileSourceRequest");
        const std::size_t consumerBefore = count(PLUGS, "PowerProfileResponse");
        if (c.change) c.change(road);
        if (c.wait > 0.0) b.hub.loop.advance(c.wait);
        const std::size_t sentBefore = b.hub.server.sent.size();
        // Exactly one pass.
        b.lindrow->evalEvent().set();
        b.settle();
        if (c.toStack > 0 && c.toConsumer > 0) {
            std::vector<std::string> order;
            for (std::size_t i = sentBefore; i < b.hub.server.sent.size(); ++i)
                order.push_back(b.hub.server.sent[i].clientId);
            ASSERT_FALSE(order.empty());
            EXPECT_EQ(order.front(), STACK) << "the stacks hear first";
        }
        EXPECT_EQ(count(STACK, "PowerProfileSourceRequest") - stackBefore, c.toStack);
        EXPECT_EQ(count(PLUGS, "PowerProfileResponse") - consumerBefore, c.toConsumer);
    }
}

namespace {

// A power stack's telemetry of a profile is the hub's to take: no "No handler" warning, the last
// record per held profile kept, none for a profile the hub does not hold, none after its end.
TEST(TarnLindrowResponses, StackTelemetryIsKeptPerHeldProfileWithoutAWarning) {
    LindrowBench bench;
    ASSERT_TRUE(bench.hub.server.hasProtocolFor("PowerStackTelemetryData"));
    const std::string id = bench.send(PLUG0, "CREATE").profileId;
    bench.settle();
    auto telemetry = [&](const std::string& profileId, int watts) {
        bench.hub.server.deliver(STACK, "PowerStackTelemetryData",
                                 {{"profileId", profileId}, {"presentPowerUnits", {PU0}},
                                  {"acPowerConsumption", watts}, {"moduleTemperatures", {{30, 31}}}});
    };
    telemetry(id, 1000);
    telemetry(id, 2000);
    telemetry("NOT-HELD", 3000);
    ASSERT_NE(bench.lindrow->lastTelemetry(id), nullptr);
    EXPECT_EQ(bench.lindrow->lastTelemetry(id)->at("acPowerConsumption"), 2000);
    EXPECT_EQ(bench.lindrow->lastTelemetry("NOT-HELD"), nullptr);
    EXPECT_THAT(bench.hub.log.containing("PowerStackTelemetryData"), IsEmpty());
    bench.send(PLUG0, "TERMINATE");
    bench.stackReports(id, {.state = "OK"});
    bench.switchReports(id, {});
    bench.hub.loop.advance(120.0);
    bench.settle();
    EXPECT_EQ(bench.profileOf(PLUG0), nullptr);
    EXPECT_EQ(bench.lindrow->lastTelemetry(id), nullptr);
}

}  // namespace
