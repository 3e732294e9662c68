// Charging profiles of the central system limit a 50 kW dev session at Plug0 through the whole
// dev charger: SetChargingProfile brings the power the plug measures to the limit and it stays
// there while the session goes on; ClearChargingProfile restores the full power; a profile
// whose schedule starts later takes effect at its start. The charger's own clock runs in real
// time here: every wait is on what charger-ctl status shows, with generous real-time limits;
// the times to the limit are printed as measured (the control periods themselves are checked on
// virtual time by the power path and control root tests).

#include "system/CentralSystemTest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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
    std::optional<Sample> sample() {
        status_ = charger_.ctl({"status"}).output;
        const auto at = SystemClock::now();
        if (status_.find("Plug0: S_CURRENT_DEMAND") == std::string::npos) return std::nullopt;
        const auto figures = plugFigures(status_, "Plug0");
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

}  // namespace
