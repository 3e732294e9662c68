// Charging profiles of the central system limit a 50 kW dev session at Plug0 through the whole
// dev charger: SetChargingProfile brings the power the plug measures to the limit and it stays
// there while the session goes on; ClearChargingProfile restores the full power; a profile
// whose schedule starts later takes effect at its start; both plugs share a charge point
// maximum; a remote start's TxProfile holds its session, and none that no vehicle took; the
// profiles outlive a killed process.
// The charger's own clock runs in real time here: every wait is on what charger-ctl status
// shows, with generous real-time limits; the times to the limit are printed as measured (the
// control periods themselves are checked on virtual time by the power path and control root
// tests).

#include "system/CentralSystemTest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using system_tests::plugFigures;

namespace {

using SystemClock = std::chrono::system_clock;

constexpr double FULL_POWER = 45000.0;  // W: the 50 kW session unlimited, after its ramp
constexpr double ROUNDING = 0.5;        // W: the status shows the power rounded

std::string isoTime(SystemClock::time_point t) {
    const std::time_t seconds = SystemClock::to_time_t(t);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

double secondsBetween(SystemClock::time_point from, SystemClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A csChargingProfiles object with one schedule of one period.
nlohmann::json profile(int id, const std::string& purpose, const std::string& kind, const std::string& unit,
                       double limit, std::optional<SystemClock::time_point> start = std::nullopt,
                       std::optional<int> phases = std::nullopt) {
    nlohmann::json period{{"startPeriod", 0}, {"limit", limit}};
    if (phases) period["numberPhases"] = *phases;
    nlohmann::json schedule{{"chargingRateUnit", unit}, {"chargingSchedulePeriod", nlohmann::json::array({period})}};
    if (start) schedule["startSchedule"] = isoTime(*start);
    return {{"chargingProfileId", id},       {"stackLevel", 0},        {"chargingProfilePurpose", purpose},
            {"chargingProfileKind", kind}, {"chargingSchedule", schedule}};
}

class ChargingLimits : public system_tests::CentralSystemTest {
  protected:
    ChargingLimits() : CentralSystemTest("limits") {}

    // Plug0's figures as one charger-ctl status showed them while the plug was charging; `at`:
    // when the answer had come (the charger read them before).
    struct Sample {
        SystemClock::time_point at;
        double wh = 0.0;
        double w = 0.0;
    };
    std::optional<Sample> sample(const std::string& plug = "Plug0") {
        status_ = charger_.ctl({"status"}).output;
        return sampleOf(plug, SystemClock::now());
    }
    // The plug's figures in the status last read.
    std::optional<Sample> sampleOf(const std::string& plug, SystemClock::time_point at) const {
        if (status_.find(plug + ": S_CURRENT_DEMAND") == std::string::npos) return std::nullopt;
        const auto figures = plugFigures(status_, plug);
        if (!figures) return std::nullopt;
        return Sample{at, figures->first, figures->second};
    }
    // The first sample whose power meets `meets`, within `limit`; `each` sees every sample.
    std::optional<Sample> waitForPower(const std::function<bool(double)>& meets, std::chrono::seconds limit,
                                       const std::function<void(const Sample&)>& each = nullptr) {
        std::optional<Sample> found;
        system_tests::waitFor([&] {
            const auto s = sample();
            if (s && each) each(*s);
            if (s && meets(s->w)) found = s;
            return found.has_value();
        }, limit);
        return found;
    }
    // The first sample at or below `limit` after `from` (the call, or a profile's start); prints
    // the time from `from` to it and from `from` to the last sample above it: the plug was at the
    // limit somewhere in between.
    std::optional<Sample> reachLimit(double limit, SystemClock::time_point from, const char* what,
                                     const std::function<void(const Sample&)>& each = nullptr) {
        std::optional<SystemClock::time_point> lastAbove;
        const auto found = waitForPower([&](double w) { return w <= limit + ROUNDING; }, 90s, [&](const Sample& s) {
            if (each) each(s);
            if (s.w > limit + ROUNDING) lastAbove = s.at;
        });
        if (found)
            std::printf("power at the %.0f W limit %.2f s to %.2f s after %s\n", limit,
                        lastAbove ? std::max(0.0, secondsBetween(from, *lastAbove)) : 0.0,
                        secondsBetween(from, found->at), what);
        return found;
    }
    // While Plug0 delivers `wh` more, every sample is within `limit` and the last one close to
    // it (the session is held, not starved).
    void expectHeldWhileDelivering(double limit, double wh) {
        const auto first = sample();
        ASSERT_TRUE(first) << status_;
        std::optional<Sample> last = first;
        int samples = 0;
        const bool delivered = system_tests::waitFor([&] {
            const auto s = sample();
            if (!s) return false;
            ++samples;
            EXPECT_LE(s->w, limit + ROUNDING) << "after " << samples << " samples, " << s->wh - first->wh << " Wh";
            last = s;
            return s->wh - first->wh >= wh;
        }, 90s);
        ASSERT_TRUE(delivered) << status_;
        EXPECT_GT(last->w, 0.9 * limit) << status_;
    }

    // A card session at Plug0 charging at its full power. The card comes once the hub has made
    // the plug's consumer ready (after the stack's self check): a session that asks before that
    // is not what these tests measure.
    void startFullSession() {
        start();
        ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
        ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
        ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
        ASSERT_TRUE(waitForPower([](double w) { return w > FULL_POWER; }, 90s)) << status_ << output();
    }

    void expectStatus(const nlohmann::json& answer, const char* status) {
        ASSERT_FALSE(answer.is_null()) << "no answer\n" << output();
        EXPECT_EQ(answer.value("status", ""), status) << answer.dump() << output();
    }

    void endSession() {
        ASSERT_EQ(charger_.ctl({"ev", "plug-out", "Plug0"}).exitCode, 0);
        ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
        EXPECT_EQ(charger_.interrupt(), 0) << output();
        EXPECT_EQ(cs_.count("invalid"), 0u) << output();
    }

    // A remote start at the connector (1: Plug0, 2: Plug1) and the vehicle plugged in there.
    void remoteStart(const std::string& plug, int connector,
                     const nlohmann::json& chargingProfile = nullptr) {
        ASSERT_TRUE(charger_.waitForStatus(plug + ": S_READY")) << charger_.ctl({"status"}).output;
        nlohmann::json params{{"connectorId", connector},
                              {"idTag", "REMOTE0" + std::to_string(connector)}};
        if (!chargingProfile.is_null()) params["chargingProfile"] = chargingProfile;
        ASSERT_NO_FATAL_FAILURE(
            expectStatus(centralSystemCalls("RemoteStartTransaction", params), "Accepted"));
        const auto plugIn = charger_.ctl({"ev", "plug-in", plug});
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    }

    // Plug0's samples from its first current demand on, until it delivered `wh`: none above
    // `limit` once `settle` has passed since the first (a session that starts at full power
    // would be far above it by then).
    void expectLimitedFromTheStart(double limit, std::chrono::milliseconds settle, double wh) {
        std::optional<Sample> first;
        ASSERT_TRUE(system_tests::waitFor(
            [&] {
                first = sample();
                return first && first->w > 0.0;
            },
            90s))
            << status_ << output();
        std::optional<Sample> last = first;
        const bool delivered = system_tests::waitFor(
            [&] {
                const auto s = sample();
                if (!s) return false;
                if (s->at - first->at >= settle) {
                    EXPECT_LE(s->w, limit + ROUNDING)
                        << secondsBetween(first->at, s->at) << " s into the session";
                }
                last = s;
                return s->wh - first->wh >= wh;
            },
            90s);
        ASSERT_TRUE(delivered) << status_ << output();
        // Held, not starved (the current is kept within the limit over the set voltage).
        EXPECT_GT(last->w, 0.8 * limit) << status_;
        std::printf("session at %.0f W %.2f s after its first power (limit %.0f W)\n", last->w,
                    secondsBetween(first->at, last->at), limit);
    }

    std::string status_;
};

TEST_F(ChargingLimits, ATxProfileOf7kWHoldsTheSessionAndAProfileThatStartsLaterTakesEffectAtItsStart) {
    ASSERT_NO_FATAL_FAILURE(startFullSession());

    // 7 kW for the running transaction, from the start of charge on.
    const auto sent = SystemClock::now();
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 1}, {"csChargingProfiles", profile(1, "TxProfile", "Relative", "W", 7000)}}),
        "Accepted"));
    ASSERT_TRUE(reachLimit(7000, sent, "SetChargingProfile")) << status_ << output();
    ASSERT_NO_FATAL_FAILURE(expectHeldWhileDelivering(7000, 10));

    // Cleared: the full power again.
    const auto cleared = SystemClock::now();
    ASSERT_NO_FATAL_FAILURE(expectStatus(centralSystemCalls("ClearChargingProfile", {{"id", 1}}), "Accepted"));
    const auto restored = waitForPower([](double w) { return w > FULL_POWER; }, 60s);
    ASSERT_TRUE(restored) << status_ << output();
    std::printf("full power %.2f s after ClearChargingProfile\n", secondsBetween(cleared, restored->at));

    // 7 kW from a start 15 s ahead: up to its start the session keeps its full power (every status
    // answered before the start shows it), then the limit holds.
    const auto startsAt = SystemClock::now() + 15s;
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 1},
                            {"csChargingProfiles", profile(2, "TxProfile", "Absolute", "W", 7000, startsAt)}}),
        "Accepted"));
    int beforeStart = 0;
    const auto atLaterLimit = reachLimit(7000, startsAt, "the profile's start", [&](const Sample& s) {
        if (s.at >= startsAt) return;
        ++beforeStart;
        EXPECT_GT(s.w, 7000 + ROUNDING) << "limited " << secondsBetween(s.at, startsAt) << " s before its start";
    });
    ASSERT_TRUE(atLaterLimit) << status_ << output();
    EXPECT_GT(beforeStart, 0) << "no status came before the profile's start";
    EXPECT_GE(atLaterLimit->at, startsAt);
    ASSERT_NO_FATAL_FAILURE(expectHeldWhileDelivering(7000, 10));

    // Every profile cleared: the full power again.
    ASSERT_NO_FATAL_FAILURE(expectStatus(centralSystemCalls("ClearChargingProfile", nlohmann::json::object()), "Accepted"));
    ASSERT_TRUE(waitForPower([](double w) { return w > FULL_POWER; }, 60s)) << status_ << output();
    endSession();
}

TEST_F(ChargingLimits, AChargePointMaxProfileOf16AOn3PhasesHoldsTheSessionUntilItIsCleared) {
    ASSERT_NO_FATAL_FAILURE(startFullSession());

    // 16 A on 3 phases of 230 V: 11040 W for the whole charger, in force since a minute ago.
    const double limit = 3 * 230.0 * 16.0;
    const auto sent = SystemClock::now();
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 0},
                            {"csChargingProfiles", profile(10, "ChargePointMaxProfile", "Absolute", "A", 16.0,
                                                           sent - 60s, 3)}}),
        "Accepted"));
    ASSERT_TRUE(reachLimit(limit, sent, "SetChargingProfile")) << status_ << output();
    ASSERT_NO_FATAL_FAILURE(expectHeldWhileDelivering(limit, 15));

    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("ClearChargingProfile", {{"chargingProfilePurpose", "ChargePointMaxProfile"}}), "Accepted"));
    ASSERT_TRUE(waitForPower([](double w) { return w > FULL_POWER; }, 60s)) << status_ << output();
    endSession();
}

// A relative TxDefaultProfile of 7 kW on connector 0 holds the session running at Plug0 from
// that session's start: its energy register grows at most at 7 kW, and the composite schedule
// of its connector reports the 7 kW.
TEST_F(ChargingLimits, ARelativeTxDefaultOf7kWOnConnectorZeroHoldsTheRunningSession) {
    ASSERT_NO_FATAL_FAILURE(startFullSession());
    const double limit = 7000.0;
    const auto sent = SystemClock::now();
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls(
            "SetChargingProfile",
            {{"connectorId", 0},
             {"csChargingProfiles", profile(6, "TxDefaultProfile", "Relative", "W", limit)}}),
        "Accepted"));
    const auto first = reachLimit(limit, sent, "SetChargingProfile");
    ASSERT_TRUE(first) << status_ << output();
    const nlohmann::json composite =
        centralSystemCalls("GetCompositeSchedule", {{"connectorId", 1}, {"duration", 600}});
    EXPECT_EQ(composite.value("status", ""), "Accepted") << composite.dump();
    EXPECT_EQ(composite["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"], limit)
        << composite.dump();

    std::optional<Sample> last;
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            if (const auto s = sample()) {
                EXPECT_LE(s->w, limit + ROUNDING) << status_;
                last = s;
            }
            return last && secondsBetween(first->at, last->at) >= 30.0;
        },
        90s))
        << status_ << output();
    const double hours = secondsBetween(first->at, last->at) / 3600.0;
    const double wh = last->wh - first->wh;
    std::printf(
        "Plug0 under a relative %.0f W TxDefaultProfile of connector 0: %.1f Wh in %.1f s, "
        "%.0f W on average\n",
        limit, wh, hours * 3600.0, wh / hours);
    // The register moves once a second: up to a second of power at each end.
    EXPECT_LE(wh, limit * (hours + 2.0 / 3600.0)) << status_;
    EXPECT_GT(wh, 0.8 * limit * hours) << status_;
    endSession();
}

// Both plugs charge under a ChargePointMaxProfile of 16 A on 3 phases (11040 W for the whole
// charger): their energy registers together grow at most at that rate, and each plug has about
// half of it. A TxDefaultProfile of -1 A on connector 2 is refused and lifts nothing.
TEST_F(ChargingLimits, BothPlugsShareAChargePointMaxProfileOf11040W) {
    const double limit = 3 * 230.0 * 16.0;
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug1: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_NO_FATAL_FAILURE(
        expectStatus(centralSystemCalls(
                         "SetChargingProfile",
                         {{"connectorId", 0},
                          {"csChargingProfiles", profile(10, "ChargePointMaxProfile", "Absolute",
                                                         "A", 16.0, SystemClock::now() - 60s, 3)}}),
                     "Accepted"));
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 2},
                            {"csChargingProfiles", profile(11, "TxDefaultProfile", "Absolute", "A",
                                                           -1.0, SystemClock::now() - 60s)}}),
        "Rejected"));
    ASSERT_NO_FATAL_FAILURE(remoteStart("Plug0", 1));
    ASSERT_NO_FATAL_FAILURE(remoteStart("Plug1", 2));
    ASSERT_TRUE(waitForCalls("StartTransaction", 2)) << output();

    // Both at their share: the window starts once the second plug has ramped up.
    struct Both {
        Sample plug0, plug1;
    };
    const auto both = [&]() -> std::optional<Both> {
        status_ = charger_.ctl({"status"}).output;
        const auto at = SystemClock::now();
        const auto a = sampleOf("Plug0", at);
        const auto b = sampleOf("Plug1", at);
        if (!a || !b) return std::nullopt;
        return Both{*a, *b};
    };
    std::optional<Both> first;
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            first = both();
            return first && first->plug0.w > 0.4 * limit && first->plug1.w > 0.4 * limit;
        },
        120s))
        << status_ << output();
    std::optional<Both> last;
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            if (const auto s = both()) {
                EXPECT_LE(s->plug0.w + s->plug1.w, limit + 2 * ROUNDING + 0.02 * limit) << status_;
                last = s;
            }
            return last && secondsBetween(first->plug0.at, last->plug0.at) >= 40.0;
        },
        90s))
        << status_ << output();
    const double hours = secondsBetween(first->plug0.at, last->plug0.at) / 3600.0;
    const double wh0 = last->plug0.wh - first->plug0.wh;
    const double wh1 = last->plug1.wh - first->plug1.wh;
    std::printf("both plugs under %.0f W: %.1f + %.1f Wh in %.1f s, %.0f + %.0f W on average\n",
                limit, wh0, wh1, hours * 3600.0, wh0 / hours, wh1 / hours);
    // The registers move once a second: up to a second of either plug's power at each end.
    EXPECT_LE(wh0 + wh1, limit * (hours + 2.0 / 3600.0)) << status_;
    // Held, not starved: each plug keeps its current within its share over its set voltage.
    EXPECT_GT(wh0 + wh1, 0.8 * limit * hours) << status_;
    EXPECT_GT(wh0, 0.4 * (wh0 + wh1)) << status_;
    EXPECT_GT(wh1, 0.4 * (wh0 + wh1)) << status_;
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// A RemoteStartTransaction's TxProfile of 7 kW holds the session it starts; a remote start with
// a profile that is no TxProfile is refused.
TEST_F(ChargingLimits, ARemoteStartsTxProfileOf7kWHoldsItsSession) {
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls(
            "RemoteStartTransaction",
            {{"connectorId", 1},
             {"idTag", "REMOTE01"},
             {"chargingProfile", profile(3, "TxDefaultProfile", "Relative", "W", 7000)}}),
        "Rejected"));
    ASSERT_NO_FATAL_FAILURE(
        remoteStart("Plug0", 1, profile(4, "TxProfile", "Relative", "W", 7000)));
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    // Limited from the transaction's start: within the first second of power at the most.
    ASSERT_NO_FATAL_FAILURE(expectLimitedFromTheStart(7000, 1s, 15));
    endSession();
}

// A RemoteStartTransaction's TxProfile of 7 kW that no vehicle takes ends with that start
// (ConnectionTimeOut 15 s): the next remote start on the connector, once the first expired,
// charges above 7 kW by its energy register.
TEST_F(ChargingLimits, ARemoteStartsTxProfileThatNoVehicleTookHoldsNoLaterSession) {
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("ChangeConfiguration", {{"key", "ConnectionTimeOut"}, {"value", "15"}}),
        "Accepted"));
    const auto first = SystemClock::now();
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("RemoteStartTransaction",
                           {{"connectorId", 1},
                            {"idTag", "REMOTE01"},
                            {"chargingProfile", profile(4, "TxProfile", "Relative", "W", 7000)}}),
        "Accepted"));
    // No vehicle: the start expires and the connector is available again.
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            const auto all = statuses(1);
            return std::find(all.begin(), all.end(), "Preparing") != all.end() &&
                   all.back() == "Available";
        },
        60s))
        << output();
    std::printf("the remote start expired %.1f s after it was accepted\n",
                secondsBetween(first, SystemClock::now()));

    ASSERT_NO_FATAL_FAILURE(remoteStart("Plug0", 1));
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    const auto full = waitForPower([](double w) { return w > FULL_POWER; }, 90s);
    ASSERT_TRUE(full) << status_ << output();
    std::optional<Sample> last;
    ASSERT_TRUE(system_tests::waitFor(
        [&] {
            last = sample();
            return last && secondsBetween(full->at, last->at) >= 10.0;
        },
        60s))
        << status_ << output();
    const double hours = secondsBetween(full->at, last->at) / 3600.0;
    const double wh = last->wh - full->wh;
    std::printf("the later session: %.1f Wh in %.1f s, %.0f W on average\n", wh, hours * 3600.0,
                wh / hours);
    // The register moves once a second: up to a second of power at each end.
    EXPECT_GT(wh, 7000.0 * (hours + 2.0 / 3600.0)) << status_;
    endSession();
}

// The charger started again (Ctrl-C, then a start on the same root) and its boot handled by the
// central system: the statuses it sends after the boot, the consumers ready at the hub.
void restartAndBoot(system_tests::DevCharger& charger, net::testing::NodePeer& cs,
                    const std::function<void()>& start,
                    const std::function<std::string()>& output) {
    ASSERT_EQ(charger.interrupt(), 0) << output();
    const std::size_t boots = system_tests::callsAt(cs, "BootNotification").size();
    const std::size_t statusesBefore = system_tests::statusesAt(cs, 0).size();
    start();
    ASSERT_TRUE(system_tests::waitForCallsAt(cs, "BootNotification", boots + 1, 60s)) << output();
    ASSERT_TRUE(system_tests::waitFor(
        [&] { return system_tests::statusesAt(cs, 0).size() > statusesBefore; }, 30s))
        << output();
    ASSERT_TRUE(charger.waitForConsole("-Plug1: service state READY", 90s)) << output();
}

// A ChargePointMaxProfile of 11040 W stored and installed again at the start: a plug holds no
// share of it until its transaction runs, then its session charges within it.
TEST_F(ChargingLimits, ASessionUnderAStoredChargePointMaximumDeliversEnergy) {
    const double limit = 11040.0;
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 0},
                            {"csChargingProfiles", profile(11, "ChargePointMaxProfile", "Absolute",
                                                           "W", limit, SystemClock::now() - 60s)}}),
        "Accepted"));
    ASSERT_NO_FATAL_FAILURE(restartAndBoot(
        charger_, cs_, [this] { start(); }, [this] { return output(); }));
    EXPECT_NE(charger_.consoleOfThisStart().find("1 stored charging profiles installed again"),
              std::string::npos)
        << output();

    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_NO_FATAL_FAILURE(expectLimitedFromTheStart(limit, 2s, 15));
    endSession();
}

// Two vehicles plugged in across a restart (Preparing at the boot), a maximum of 11040 W set by
// the central system, then a remote start at each: both plugs deliver energy, together within
// the maximum.
TEST_F(ChargingLimits, VehiclesRememberedAcrossARestartChargeUnderAChargePointMaximum) {
    const double limit = 11040.0;
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug1: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    for (const char* plug : {"Plug0", "Plug1"}) {
        const auto plugIn = charger_.ctl({"ev", "plug-in", plug});
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
        ASSERT_TRUE(charger_.waitForStatus(std::string(plug) + ": S_CONTRACT_AUTH"))
            << charger_.ctl({"status"}).output;
    }
    ASSERT_NO_FATAL_FAILURE(restartAndBoot(
        charger_, cs_, [this] { start(); }, [this] { return output(); }));
    for (const int connector : {1, 2})
        ASSERT_TRUE(system_tests::waitFor(
            [&] {
                const auto all = statuses(connector);
                return !all.empty() && all.back() == "Preparing";
            },
            30s))
            << output();

    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 0},
                            {"csChargingProfiles", profile(12, "ChargePointMaxProfile", "Absolute",
                                                           "W", limit, SystemClock::now() - 60s)}}),
        "Accepted"));
    for (const int connector : {1, 2})
        ASSERT_NO_FATAL_FAILURE(expectStatus(
            centralSystemCalls(
                "RemoteStartTransaction",
                {{"connectorId", connector}, {"idTag", "REMOTE0" + std::to_string(connector)}}),
            "Accepted"));
    ASSERT_TRUE(waitForCalls("StartTransaction", 2)) << output();

    // Each plug delivers 10 Wh; every status shows both within the maximum together.
    std::optional<Sample> first0, first1;
    const bool delivered = system_tests::waitFor(
        [&] {
            status_ = charger_.ctl({"status"}).output;
            const auto at = SystemClock::now();
            const auto a = sampleOf("Plug0", at);
            const auto b = sampleOf("Plug1", at);
            if (!a || !b) return false;
            if (!first0) first0 = a;
            if (!first1) first1 = b;
            EXPECT_LE(a->w + b->w, limit + 2 * ROUNDING + 0.02 * limit) << status_;
            return a->wh - first0->wh >= 10 && b->wh - first1->wh >= 10;
        },
        90s);
    EXPECT_TRUE(delivered) << status_ << output();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// A TxDefaultProfile of 7 kW outlives kill -9 of one of the charger's processes (the launcher
// then stops the charger): the next session after the restart is held within two checks of the
// limits (2 s) from its first power, not after the central system sets the profile again.
class ChargingLimitsAfterAKill : public ChargingLimits,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ChargingLimitsAfterAKill, ATxDefaultProfileHoldsTheNextSessionAfterTheRestart) {
    const std::string victim = GetParam();
    start();
    ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_NO_FATAL_FAILURE(expectStatus(
        centralSystemCalls("SetChargingProfile",
                           {{"connectorId", 0},
                            {"csChargingProfiles", profile(5, "TxDefaultProfile", "Absolute", "W",
                                                           7000, SystemClock::now() - 60s)}}),
        "Accepted"));
    const auto pid = charger_.childPid(victim);
    ASSERT_TRUE(pid.has_value()) << charger_.console();
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_EQ(charger_.waitExit(30s), 1) << output();
    const std::size_t statusesBefore = statuses(0).size();

    // The central system sets nothing again: the charger boots and charges.
    start();
    ASSERT_TRUE(waitForCalls("BootNotification", 2, 60s)) << output();
    ASSERT_TRUE(system_tests::waitFor([&] { return statuses(0).size() > statusesBefore; }, 30s))
        << output();
    ASSERT_TRUE(charger_.waitForConsole("-Plug0: service state READY", 90s)) << output();
    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_NO_FATAL_FAILURE(expectLimitedFromTheStart(7000, 2s, 15));
    endSession();
}

INSTANTIATE_TEST_SUITE_P(Process, ChargingLimitsAfterAKill,
                         ::testing::Values("control", "auxiliary"));

}  // namespace
